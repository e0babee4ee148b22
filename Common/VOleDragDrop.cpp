/*
 * Turns Qt drag-and-drop events on a chosen widget into the enter, over, leave and drop callbacks
 * of TVOleDragDrop, and reads the dragged data by kind: text, wide text, URL, HTML, files or
 * bitmap. SetDropControl registers an event filter on the control and on the viewports of its
 * scroll areas. eventFilter turns each event's buttons, modifiers and position into a key state
 * and a global point, passes them to TVOleDropTarget, and makes that answer the event's accepted
 * action. EnumFormats maps the offered MIME types to drop kinds. The GetDropData overloads take
 * the first offered format of a kind and read it through ReadText, ReadWideText, ReadFileList or
 * ReadBitmap. FInDrag ties the calls together: move, leave and drop are handled only after an
 * enter that the target took.
 */
#include "Common/VOleDragDrop.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>
#include <QWidget>

#include <climits>
#include <cstring>

namespace {

// EnumFormats and ReadBitmap compare these names against lowercased types; the other checks
// compare them case-insensitively.
const QString kTextPlain = QStringLiteral("text/plain");
const QString kMozUrl = QStringLiteral("text/x-moz-url");
const QString kMozUrlPriv = QStringLiteral("text/x-moz-url-priv");
const QString kUriList = QStringLiteral("text/uri-list");
const QString kHtml = QStringLiteral("text/html");
const QString kQtImage = QStringLiteral("application/x-qt-image");

// Reads a little-endian value as stored in a DIB header; for example, the bytes 28 00 00 00 give
// 40. Le16 reads 16 bits the same way, and PutLe32 writes 32 bits in that order.
std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
std::uint16_t Le16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
void PutLe32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Text up to its first NUL, as a zero-terminated block would be read.
QString CutAtNul(QString text) {
  const qsizetype nul = text.indexOf(QChar(u'\0'));
  if (nul >= 0) text.truncate(nul);
  return text;
}

// Bytes that may be UTF-16 (as some browsers send text/x-moz-url) or UTF-8.
QString DecodeTextBytes(const QByteArray& bytes, const QString& mimeType) {
  // UTF-16 is assumed when the type names it, when an even-length buffer has a zero second byte
  // (the high byte of an ASCII first character, as in "h\0t\0"), or when the buffer begins with FF
  // FE. Anything else is read as UTF-8.
  const bool utf16 = mimeType.contains(QLatin1String("utf-16"), Qt::CaseInsensitive) ||
                     (bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[1] == '\0') ||
                     bytes.startsWith("\xFF\xFE");
  if (utf16) {
    QStringDecoder decoder(QStringDecoder::Utf16LE);
    return decoder(bytes);
  }
  return QString::fromUtf8(bytes);
}

QString FirstLine(const QString& text) {
  qsizetype end = text.indexOf(QLatin1Char('\n'));
  QString line = end < 0 ? text : text.left(end);
  if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  return line.trimmed();
}

bool IsBmpMime(const QString& mime) {
  return mime == QLatin1String("image/bmp") || mime == QLatin1String("image/x-bmp") ||
         mime == QLatin1String("image/x-ms-bmp") || mime == QLatin1String("image/x-win-bitmap");
}

QString PlainText(const QMimeData* data, const QString& mimeType) {
  // Only the exact type text/plain uses Qt's own text(). Variants such as
  // "text/plain;charset=utf-16" go through DecodeTextBytes on the raw bytes.
  if (mimeType == kTextPlain && data->hasText()) return data->text();
  return DecodeTextBytes(data->data(mimeType), mimeType);
}

QString UrlText(const QMimeData* data, const QString& mimeType) {
  // From a uri-list, this returns the first non-file URL in encoded form and leaves local files to
  // ReadFileList. It returns an empty string when every entry is a file.
  if (mimeType.compare(kUriList, Qt::CaseInsensitive) == 0) {
    for (const QUrl& url : data->urls())
      if (!url.isLocalFile() && !url.isEmpty()) return QString::fromUtf8(url.toEncoded());
    return QString();
  }
  return FirstLine(DecodeTextBytes(data->data(mimeType), mimeType));
}

// Any text the drag offers, in the form that a reader of the format's kind expects.
QString FormatText(const QMimeData* data, const TVDropFormat& format) {
  // Text and wide text both read plain text, and a URL reads its first line; each is cut at its
  // first NUL. HTML gives the clipboard block. Files and bitmaps have no text form and give an
  // empty string.
  switch (format.Kind) {
    case vdtText:
    case vdtWideText:
      return CutAtNul(PlainText(data, format.MimeType));
    case vdtURL:
      return CutAtNul(UrlText(data, format.MimeType));
    case vdtHTML:
      return QString::fromUtf8(TVOleDropTarget::BuildClipboardHtml(data, format.MimeType));
    case vdtFiles:
    case vdtBitmap:
      break;
  }
  return QString();
}

// Each pressed button or held modifier sets its own vmk flag.
std::uint32_t KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  std::uint32_t state = 0;
  if (buttons & Qt::LeftButton) state |= vmkLButton;
  if (buttons & Qt::RightButton) state |= vmkRButton;
  if (buttons & Qt::MiddleButton) state |= vmkMButton;
  if (modifiers & Qt::ShiftModifier) state |= vmkShift;
  if (modifiers & Qt::ControlModifier) state |= vmkControl;
  if (modifiers & Qt::AltModifier) state |= vmkAlt;
  return state;
}

// The action that a drop effect grants, among those the drag allows; copying is preferred, so
// that a source is never told to delete what it offered unless the handler asked for a move.
Qt::DropAction ChooseAction(std::uint32_t effect, Qt::DropActions possible) {
  // The effect is tested directly against Qt's action bits, in the order copy, move, link. For
  // example, an effect with both copy and move set, against a drag that allows only move, gives
  // MoveAction.
  for (Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
    if ((effect & std::uint32_t(action)) && possible.testFlag(action)) return action;
  return Qt::IgnoreAction;
}

void Answer(QDropEvent* event, bool ok, std::uint32_t effect) {
  const Qt::DropAction action = ok ? ChooseAction(effect, event->possibleActions())
                                   : Qt::IgnoreAction;
  // A failed handler, or an effect that shares no action with the drag, ends as IgnoreAction, so
  // the source sees the drop refused.
  if (action == Qt::IgnoreAction) {
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
  } else {
    event->setDropAction(action);
    event->accept();
  }
}

}  // namespace

// ---- drop-target object ----------------------------------------------------------------------

TVOleDropTarget::TVOleDropTarget(TVOleDragDrop* owner) : FOwner(owner) {}

// Clears the owner's control, which removes the filters and restores acceptDrops. When the owner's
// destructor deletes this object, the control is already cleared and the call returns at once.
TVOleDropTarget::~TVOleDropTarget() {
  if (FOwner) FOwner->SetDropControl(nullptr);
}

// The result follows the drag's order of types, and GetDropData takes the first match. Plain text
// yields both a text entry and a wide-text entry. A uri-list yields a URL entry if any entry is
// non-file and a files entry if any is a local file. Unknown types yield nothing.
std::vector<TVDropFormat> TVOleDropTarget::EnumFormats(const QMimeData* data) {
  std::vector<TVDropFormat> formats;
  if (!data) return formats;
  for (const QString& mime : data->formats()) {
    const QString type = mime.toLower();
    // startsWith also catches types with parameters, such as "text/plain;charset=utf-8".
    if (type.startsWith(kTextPlain)) {
      formats.push_back({mime, vdtText});
      formats.push_back({mime, vdtWideText});
    } else if (type == kMozUrl) {
      formats.push_back({mime, vdtURL});
    } else if (type == kUriList) {
      bool links = false, files = false;
      for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
          files = true;
        else if (!url.isEmpty())
          links = true;
      }
      if (links) formats.push_back({mime, vdtURL});
      if (files) formats.push_back({mime, vdtFiles});
    } else if (type == kHtml) {
      formats.push_back({mime, vdtHTML});
    } else if (type.startsWith(QLatin1String("image/")) || type == kQtImage) {
      formats.push_back({mime, vdtBitmap});
    }
  }
  return formats;
}

bool TVOleDropTarget::DragEnter(const QMimeData* data, std::uint32_t keyState, QPoint pt,
                                std::uint32_t& effect) {
  TVDropTypes types;
  // With the target disabled, the drag is refused and effect is left as the caller passed it.
  if (!FOwner->EnabledTarget()) {
    FLastDragEnterOk = false;
    return false;
  }
  // The handler decides the effect. Without a handler, copy is offered whenever at least one known
  // kind is present.
  effect = vdeNone;
  const std::vector<TVDropFormat> formats = EnumFormats(data);
  for (const TVDropFormat& format : formats) types.Include(format.Kind);
  // The drag is refused outright only when it offers nothing at all.
  const bool ok = data && !data->formats().isEmpty();
  // The handler gets a copy of the stored format. The copy is kept only when the effect ends
  // nonzero, so a refused drag keeps the earlier choice. A throwing handler refuses the drag.
  if (FOwner->OnDragEnter) {
    TVDropFormat format = FFormat;
    try {
      FOwner->OnDragEnter(FOwner, data, keyState, pt, effect, format, types);
    } catch (...) {
      FLastDragEnterOk = false;
      return false;
    }
    if (effect != vdeNone) FFormat = format;
  } else if (!types.Empty()) {
    effect = vdeCopy;
  }
  // The kinds are stored on the owner for DragOver and OnSimpleDrop.
  FOwner->FDropTypes = types;
  FLastDragEnterOk = ok;
  return ok;
}

bool TVOleDropTarget::DragOver(std::uint32_t keyState, QPoint pt, std::uint32_t& effect) {
  // Without a handler, the effect passes through unchanged; eventFilter supplies the one saved at
  // enter. If the handler throws, the drop is refused for this move.
  if (!FOwner->OnDragOver) return true;
  try {
    FOwner->OnDragOver(FOwner, keyState, pt, effect, FOwner->FDropTypes);
  } catch (...) {
    return false;
  }
  return true;
}

bool TVOleDropTarget::DragLeave() {
  if (!FOwner->OnDragLeave) return true;
  try {
    FOwner->OnDragLeave(FOwner);
  } catch (...) {
    return false;
  }
  return true;
}

bool TVOleDropTarget::Drop(const QMimeData* data, std::uint32_t keyState, QPoint pt,
                           std::uint32_t& effect) {
  try {
    // OnDragDrop takes precedence and gets the format chosen at enter; OnSimpleDrop gets only the
    // set of kinds. The result is false only when a handler throws.
    if (FOwner->OnDragDrop)
      FOwner->OnDragDrop(FOwner, data, keyState, pt, effect, FFormat);
    else if (FOwner->OnSimpleDrop)
      FOwner->OnSimpleDrop(FOwner, data, keyState, pt, effect, FOwner->FDropTypes);
  } catch (...) {
    return false;
  }
  return true;
}

std::string TVOleDropTarget::ReadText(const QMimeData* data, const TVDropFormat& format) const {
  if (!data || !data->hasFormat(format.MimeType)) return std::string();
  // HTML is returned as the built clipboard block. Other kinds go through FormatText and
  // toStdString, which gives UTF-8.
  if (format.Kind == vdtHTML) return BuildClipboardHtml(data, format.MimeType);
  return FormatText(data, format).toStdString();
}

QString TVOleDropTarget::ReadWideText(const QMimeData* data, const TVDropFormat& format) const {
  if (!data || !data->hasFormat(format.MimeType)) return QString();
  return FormatText(data, format);
}

int TVOleDropTarget::ReadFileList(const QMimeData* data, const TVDropFormat& format,
                                  QStringList& files) const {
  // Names are appended to files, not put in its place, so the count returned includes names
  // already there. An exception clears the whole list, earlier names included.
  if (!data || format.Kind != vdtFiles || !data->hasFormat(format.MimeType))
    return int(files.size());
  try {
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile()) continue;
      const QString name = url.toLocalFile();
      if (!name.isEmpty()) files.append(name);
    }
  } catch (...) {
    files.clear();
  }
  return int(files.size());
}

bool TVOleDropTarget::ReadBitmap(const QMimeData* data, const TVDropFormat& format,
                                 QImage& bitmap) const {
  // There are three paths: Qt's image type through imageData, a BMP type without the "BM" file
  // header as a bare DIB, and anything else decoded by QImage from its bytes. bitmap changes only
  // on success.
  if (!data || !data->hasFormat(format.MimeType)) return false;
  try {
    const QString mime = format.MimeType.toLower();
    if (mime == kQtImage) {
      QImage image = qvariant_cast<QImage>(data->imageData());
      if (image.isNull()) return false;
      bitmap = image;
      return true;
    }
    const QByteArray bytes = data->data(format.MimeType);
    if (IsBmpMime(mime) && !bytes.startsWith("BM"))
      return DIBToBitmap(reinterpret_cast<const unsigned char*>(bytes.constData()),
                         std::size_t(bytes.size()), bitmap);
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull()) return false;
    bitmap = image;
    return true;
  } catch (...) {
    return false;
  }
}

// Gives the pixel offset, from the start of a BMP file formed by putting a 14-byte file header
// before the DIB, or 0 to reject it. For example, a 40-byte header at 8 bits with clrUsed 0 has a
// 1024-byte table, so the offset is 14 + 40 + 1024 = 1078.
std::uint32_t TVOleDropTarget::DIBPixelOffset(const unsigned char* dib, std::size_t size) {
  constexpr std::uint32_t kFileHeader = 14;
  if (!dib || size < 4) return 0;
  const std::uint32_t headerSize = Le32(dib);
  if (headerSize != 40 && headerSize != 108 && headerSize != 124) return 0;
  if (size < headerSize) return 0;
  const auto width = static_cast<std::int32_t>(Le32(dib + 4));
  const auto height = static_cast<std::int32_t>(Le32(dib + 8));
  const std::uint16_t planes = Le16(dib + 12);
  const std::uint16_t bitCount = Le16(dib + 14);
  const std::uint32_t compression = Le32(dib + 16);
  const std::uint32_t clrUsed = Le32(dib + 32);
  if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN) return 0;

  std::uint64_t table = 0;
  switch (bitCount) {
    case 1:
    case 4:
    case 8: {
      // For palette formats, a clrUsed of 0 means the full table; 4 bits gives 16 entries, or 64
      // bytes. A count above the full size is rejected.
      const std::uint32_t full = 1u << bitCount;
      if (clrUsed > full) return 0;
      table = 4ull * (clrUsed ? clrUsed : full);
      break;
    }
    case 16:
    case 24:
    case 32:
      table = 4ull * clrUsed;  // an optional palette ahead of the pixels
      break;
    default:
      return 0;
  }
  std::uint64_t masks = 0;
  bool compressed = false;
  switch (compression) {
    case 0:  // plain RGB
      break;
    case 1:  // RLE8
    case 2:  // RLE4
      if (bitCount != (compression == 1 ? 8 : 4)) return 0;
      compressed = true;
      break;
    case 3:  // bit fields: three colour masks
    case 6:  // bit fields with an alpha mask
      if (bitCount != 16 && bitCount != 32) return 0;
      // Only the 40-byte header is followed by separate mask DWORDs. The larger headers hold the
      // masks inside them, so nothing is added.
      if (headerSize == 40) masks = compression == 3 ? 12 : 16;
      break;
    default:  // embedded JPEG or PNG, and anything unknown
      return 0;
  }
  const std::uint64_t offset = std::uint64_t(headerSize) + table + masks;
  if (offset > size) return 0;
  const std::uint64_t rows = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
  // Rows are padded to 4 bytes; width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12. Uncompressed
  // data must hold every row after the offset. RLE data only needs at least one byte there.
  const std::uint64_t stride = ((std::uint64_t(width) * bitCount + 31) / 32) * 4;
  if (!compressed) {
    if (stride * rows > size - offset) return 0;
  } else if (offset == size) {
    return 0;
  }
  // The total file size has to fit the header's 32-bit size field.
  if (std::uint64_t(size) + kFileHeader > UINT32_MAX) return 0;
  return static_cast<std::uint32_t>(kFileHeader + offset);
}

bool TVOleDropTarget::DIBToBitmap(const unsigned char* dib, std::size_t size, QImage& bitmap) {
  const std::uint32_t offBits = DIBPixelOffset(dib, size);
  if (offBits == 0) return false;
  // Builds a BMP file header in front of the DIB: "BM", the total size at byte 2, the offset from
  // DIBPixelOffset at byte 10, and zeroed reserved bytes. Qt's BMP reader then decodes the result.
  QByteArray file(qsizetype(14 + size), '\0');
  char* p = file.data();
  p[0] = 'B';
  p[1] = 'M';
  PutLe32(p + 2, static_cast<std::uint32_t>(size + 14));
  PutLe32(p + 10, offBits);
  std::memcpy(p + 14, dib, size);
  QImage image;
  if (!image.loadFromData(file, "BMP") || image.isNull()) return false;
  bitmap = image;
  return true;
}

std::string TVOleDropTarget::BuildClipboardHtml(const QMimeData* data, const QString& mimeType) {
  if (!data) return std::string();
  // For text/html, Qt's html() is tried first. For other types, or when it is empty, the raw bytes
  // are decoded.
  QString html = mimeType.compare(kHtml, Qt::CaseInsensitive) == 0 ? data->html() : QString();
  if (html.isEmpty()) html = DecodeTextBytes(data->data(mimeType), mimeType);
  const QByteArray fragment = CutAtNul(html).toUtf8();
  QByteArray source;
  // The SourceURL line comes from the first line of text/x-moz-url-priv when the drag offers it,
  // and goes into both header builds.
  if (data->hasFormat(kMozUrlPriv))
    source = FirstLine(DecodeTextBytes(data->data(kMozUrlPriv), kMozUrlPriv)).toUtf8();

  static constexpr char kPrefix[] = "<html><body>\r\n<!--StartFragment-->";
  static constexpr char kSuffix[] = "<!--EndFragment-->\r\n</body></html>";
  auto header = [&](long long startHtml, long long endHtml, long long startFrag,
                    long long endFrag) {
    QByteArray h = "Version:0.9\r\n";
    h += "StartHTML:" + QByteArray::number(startHtml).rightJustified(10, '0') + "\r\n";
    h += "EndHTML:" + QByteArray::number(endHtml).rightJustified(10, '0') + "\r\n";
    h += "StartFragment:" + QByteArray::number(startFrag).rightJustified(10, '0') + "\r\n";
    h += "EndFragment:" + QByteArray::number(endFrag).rightJustified(10, '0') + "\r\n";
    if (!source.isEmpty()) h += "SourceURL:" + source + "\r\n";
    return h;
  };
  // Measuring a header built with zeros works because every number is padded to ten digits, so
  // filling them in keeps the length. Without SourceURL the header is 105 bytes, the fragment
  // starts at 105 + 34 = 139, and a 5-byte fragment ends at 144 with EndHTML 178.
  const long long startHtml = header(0, 0, 0, 0).size();
  const long long startFrag = startHtml + static_cast<long long>(sizeof kPrefix - 1);
  const long long endFrag = startFrag + fragment.size();
  const long long endHtml = endFrag + static_cast<long long>(sizeof kSuffix - 1);
  const QByteArray text =
      header(startHtml, endHtml, startFrag, endFrag) + kPrefix + fragment + kSuffix;
  return text.toStdString();
}

// ---- component -------------------------------------------------------------------------------

TVOleDragDrop::TVOleDragDrop(QObject* owner)
    : QObject(owner), FDropTarget(new TVOleDropTarget(this)) {}

TVOleDragDrop::~TVOleDragDrop() {
  // The control is cleared first, so the filters come off while the target still exists. The
  // target's destructor then finds no control.
  SetDropControl(nullptr);
  delete FDropTarget;
  FDropTarget = nullptr;
}

void TVOleDragDrop::SetDropControl(QWidget* control) {
  // Setting the same control again does nothing. A new control is registered only after the old
  // one is revoked.
  if (control == FDropControl) return;
  if (FDropTarget && FDropControl) Revoke();
  FDropControl = control;
  if (FDropTarget && FDropControl) Register();
}

// The list is rebuilt from the control, its own viewport if it is a scroll area, and the viewport
// of every scroll area below it.
void TVOleDragDrop::Register() {
  FWatched.clear();
  std::vector<QWidget*> widgets{FDropControl.data()};
  // Item views and other scroll areas receive their drag events on their viewports.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(FDropControl.data()))
    widgets.push_back(area->viewport());
  for (QAbstractScrollArea* area : FDropControl->findChildren<QAbstractScrollArea*>())
    widgets.push_back(area->viewport());
  // Setting a view's acceptance can change its viewport's, so note every setting first.
  for (QWidget* widget : widgets)
    if (widget) FWatched.push_back({widget, widget->acceptDrops()});
  for (const Watched& watched : FWatched) {
    watched.Widget->setAcceptDrops(true);
    watched.Widget->installEventFilter(this);
  }
}

void TVOleDragDrop::Revoke() {
  // The control first, its viewports after it, so that each ends with its own setting.
  for (const Watched& watched : FWatched) {
    if (!watched.Widget) continue;
    watched.Widget->removeEventFilter(this);
    watched.Widget->setAcceptDrops(watched.AcceptedDrops);
  }
  FWatched.clear();
}

bool TVOleDragDrop::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Only the four drag events are handled here; the rest pass on.
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
      type != QEvent::Drop)
    return QObject::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !FDropTarget) return QObject::eventFilter(watched, event);

  if (type == QEvent::DragLeave) {
    // A leave counts only for a drag whose enter the target took.
    if (!FInDrag) return QObject::eventFilter(watched, event);
    FInDrag = false;
    FDropTarget->DragLeave();
    event->accept();
    return true;
  }
  auto* drop = static_cast<QDropEvent*>(event);
  // A drag that starts in this program is the control's own business.
  if (drop->source()) return QObject::eventFilter(watched, event);
  const std::uint32_t keyState = KeyState(drop->buttons(), drop->modifiers());
  // The global point is the same whether the event came to the control or to one of its viewports.
  const QPoint pt = widget->mapToGlobal(drop->position().toPoint());
  switch (type) {
    case QEvent::DragEnter: {
      // The handler starts from every action the drag allows. Its final effect is kept for moves
      // when there is no OnDragOver.
      std::uint32_t effect = std::uint32_t(drop->possibleActions().toInt());
      const bool ok = FDropTarget->DragEnter(drop->mimeData(), keyState, pt, effect);
      FInDrag = ok;
      FEnterEffect = effect;
      // The enter event is taken whenever the target is willing, so that the moves that follow
      // reach it; whether the drop is offered is settled by the move that always follows.
      if (ok) {
        drop->setDropAction(ChooseAction(effect, drop->possibleActions()));
        drop->accept();
      } else {
        drop->ignore();
      }
      return true;
    }
    case QEvent::DragMove: {
      if (!FInDrag) return QObject::eventFilter(watched, event);
      std::uint32_t effect = OnDragOver ? std::uint32_t(drop->possibleActions().toInt())
                                        : FEnterEffect;
      const bool ok = FDropTarget->DragOver(keyState, pt, effect);
      Answer(drop, ok, effect);
      return true;
    }
    case QEvent::Drop: {
      if (!FInDrag) return QObject::eventFilter(watched, event);
      FInDrag = false;
      // With no drop handler, the drop is refused even though the moves showed it as allowed.
      if (!OnDragDrop && !OnSimpleDrop) {
        drop->ignore();
        return true;
      }
      // The drop starts from the action Qt proposes, which follows the answer to the last move.
      std::uint32_t effect = std::uint32_t(drop->dropAction());
      const bool ok = FDropTarget->Drop(drop->mimeData(), keyState, pt, effect);
      Answer(drop, ok, effect);
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

bool TVOleDragDrop::GetDropData(const QMimeData* dataObj, TVDropType type,
                                TVDropFormat& format) const {
  // Takes the first offered format of the kind, in EnumFormats order. format is left untouched
  // when none matches.
  for (const TVDropFormat& offered : TVOleDropTarget::EnumFormats(dataObj)) {
    if (offered.Kind == type) {
      format = offered;
      return true;
    }
  }
  return false;
}

bool TVOleDragDrop::GetDropData(const QMimeData* dataObj, TVDropType type,
                                std::string& text) const {
  TVDropFormat format;
  // True means the kind is offered, not that reading produced text; the string can still be empty.
  if (!FDropTarget || !GetDropData(dataObj, type, format)) return false;
  text = FDropTarget->ReadText(dataObj, format);
  return true;
}

bool TVOleDragDrop::GetDropData(const QMimeData* dataObj, TVDropType type, QString& text) const {
  TVDropFormat format;
  if (!FDropTarget || !GetDropData(dataObj, type, format)) return false;
  text = FDropTarget->ReadWideText(dataObj, format);
  return true;
}

bool TVOleDragDrop::GetDropData(const QMimeData* dataObj, TVDropType type,
                                QStringList& files) const {
  TVDropFormat format;
  if (!FDropTarget || !GetDropData(dataObj, type, format)) return false;
  // The count read is not returned; the names are appended to files.
  FDropTarget->ReadFileList(dataObj, format, files);
  return true;
}

bool TVOleDragDrop::GetDropData(const QMimeData* dataObj, TVDropType type, QImage& bitmap) const {
  TVDropFormat format;
  if (!FDropTarget || !GetDropData(dataObj, type, format)) return false;
  // True even when decoding fails; bitmap is then left as it was.
  FDropTarget->ReadBitmap(dataObj, format, bitmap);
  return true;
}

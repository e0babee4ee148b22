// A drop target for data dragged from other programs. TVOleDragDrop watches one control (its
// DropControl), sorts what a drag offers into six kinds of data, passes the phases of the drag
// to its events and reads the dropped data on request as 8-bit text, wide text, a list of file
// names or a bitmap. Drags that start inside this program (a moved category or photo) are left
// to the control's own drag-and-drop handling.
#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QDropEvent;
class QMimeData;


enum TVDropType : std::uint8_t {
  vdtText = 0,      // text/plain
  vdtWideText = 1,  // text/plain read as Unicode
  vdtURL = 2,       // text/x-moz-url, non-file entries of text/uri-list
  vdtHTML = 3,      // text/html, delivered with the Windows clipboard header
  vdtFiles = 4,     // local-file entries of text/uri-list
  vdtBitmap = 5,    // an image (QMimeData::imageData, image/*)
};

// A set of TVDropType held in one byte, bit n standing for value n.
struct TVDropTypes {
  std::uint8_t Bits = 0;

  constexpr TVDropTypes() = default;
  constexpr TVDropTypes(std::initializer_list<TVDropType> types) {
    for (TVDropType t : types) Include(t);
  }
  constexpr bool Contains(TVDropType t) const { return (Bits >> t) & 1u; }
  constexpr void Include(TVDropType t) { Bits = static_cast<std::uint8_t>(Bits | (1u << t)); }
  constexpr bool Empty() const { return Bits == 0; }
  constexpr bool operator==(const TVDropTypes&) const = default;
};

// Drop effects, as the drop events report them (the values of Qt::DropAction).
enum : std::uint32_t {
  vdeNone = 0,
  vdeCopy = 1,
  vdeMove = 2,
  vdeLink = 4,
};

// Key state of a drag: mouse buttons and modifier keys.
enum : std::uint32_t {
  vmkLButton = 0x01,
  vmkRButton = 0x02,
  vmkShift = 0x04,
  vmkControl = 0x08,
  vmkMButton = 0x10,
  vmkAlt = 0x20,
};

// One format that a drag offers: the MIME type that carries it and the kind it stands for. A
// MIME type can stand for two kinds (text/plain for text and wide text, text/uri-list for links
// and files).
struct TVDropFormat {
  QString MimeType = QStringLiteral("text/plain");
  TVDropType Kind = vdtText;

  bool operator==(const TVDropFormat&) const = default;
};

class TVOleDragDrop;

// The object that handles the drag events of the watched control and holds the readers.
class TVOleDropTarget {
 public:
  explicit TVOleDropTarget(TVOleDragDrop* owner);
  ~TVOleDropTarget();
  TVOleDropTarget(const TVOleDropTarget&) = delete;
  TVOleDropTarget& operator=(const TVOleDropTarget&) = delete;

  // The phases of a drag; each returns false when the drop is refused or a handler failed.
  bool DragEnter(const QMimeData* data, std::uint32_t keyState, QPoint pt, std::uint32_t& effect);
  bool DragOver(std::uint32_t keyState, QPoint pt, std::uint32_t& effect);
  bool DragLeave();
  bool Drop(const QMimeData* data, std::uint32_t keyState, QPoint pt, std::uint32_t& effect);

  // The readers; each takes the format that GetDropData found.
  std::string ReadText(const QMimeData* data, const TVDropFormat& format) const;
  QString ReadWideText(const QMimeData* data, const TVDropFormat& format) const;
  int ReadFileList(const QMimeData* data, const TVDropFormat& format, QStringList& files) const;
  bool ReadBitmap(const QMimeData* data, const TVDropFormat& format, QImage& bitmap) const;

  // Converts a packed device-independent bitmap (info header, colour table or masks, pixels)
  // into an image. Every count and offset is checked against the block; false for a block
  // that is damaged or of a kind this reader does not know, leaving the image unchanged.
  static bool DIBToBitmap(const unsigned char* dib, std::size_t size, QImage& bitmap);
  // The offset of the pixels in the bitmap file that DIBToBitmap builds (the file header, the
  // info header and the colour table or masks), or 0 when the block is not acceptable.
  static std::uint32_t DIBPixelOffset(const unsigned char* dib, std::size_t size);

  // The formats of a drag in the order it offers them.
  static std::vector<TVDropFormat> EnumFormats(const QMimeData* data);
  // The HTML of a drag with the Windows clipboard header in front (UTF-8, CR LF lines).
  static std::string BuildClipboardHtml(const QMimeData* data, const QString& mimeType);

 private:
  TVOleDragDrop* FOwner;
  bool FLastDragEnterOk = false;  // the result of the last DragEnter
  TVDropFormat FFormat;  // the kept format, handed to OnDragDrop
};

class TVOleDragDrop : public QObject {
  Q_OBJECT

 public:
  using TDragEnterEvent = std::function<void(TVOleDragDrop* sender, const QMimeData* dataObj,
                                             std::uint32_t keyState, QPoint pt,
                                             std::uint32_t& effect, TVDropFormat& format,
                                             TVDropTypes dropTypes)>;
  using TDragOverEvent = std::function<void(TVOleDragDrop* sender, std::uint32_t keyState,
                                            QPoint pt, std::uint32_t& effect,
                                            TVDropTypes dropTypes)>;
  using TDragLeaveEvent = std::function<void(TVOleDragDrop* sender)>;
  using TDragDropEvent = std::function<void(TVOleDragDrop* sender, const QMimeData* dataObj,
                                            std::uint32_t keyState, QPoint pt,
                                            std::uint32_t& effect, TVDropFormat& format)>;
  using TSimpleDropEvent = std::function<void(TVOleDragDrop* sender, const QMimeData* dataObj,
                                              std::uint32_t keyState, QPoint pt,
                                              std::uint32_t& effect, TVDropTypes dropTypes)>;

  explicit TVOleDragDrop(QObject* owner = nullptr);
  ~TVOleDragDrop() override;

  QWidget* DropControl() const { return FDropControl; }
  // Makes the control (or none) the drop target; the previous control stops being one.
  void SetDropControl(QWidget* control);

  bool EnabledTarget() const { return FEnabledTarget; }
  void SetEnabledTarget(bool enabled) { FEnabledTarget = enabled; }

  // Kept for the callers that set it; text on this system is UTF-8 either way.
  bool Ansicode = true;

  // The kinds found by the last drag that entered the control.
  TVDropTypes DropTypes() const { return FDropTypes; }

  TDragEnterEvent OnDragEnter;
  TDragOverEvent OnDragOver;
  TDragLeaveEvent OnDragLeave;
  TDragDropEvent OnDragDrop;
  TSimpleDropEvent OnSimpleDrop;

  // Finds the first format of the drag that stands for the kind.
  bool GetDropData(const QMimeData* dataObj, TVDropType type, TVDropFormat& format) const;
  // Find the format as above and read it; false (output untouched) when none is offered. True
  // tells that the format was found, not that reading it succeeded.
  bool GetDropData(const QMimeData* dataObj, TVDropType type, std::string& text) const;
  bool GetDropData(const QMimeData* dataObj, TVDropType type, QString& text) const;
  bool GetDropData(const QMimeData* dataObj, TVDropType type, QStringList& files) const;
  bool GetDropData(const QMimeData* dataObj, TVDropType type, QImage& bitmap) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TVOleDropTarget;
  void Register();
  void Revoke();

  TVOleDropTarget* FDropTarget;
  QPointer<QWidget> FDropControl;
  struct Watched {
    QPointer<QWidget> Widget;
    bool AcceptedDrops;
  };
  std::vector<Watched> FWatched;
  bool FEnabledTarget = true;
  TVDropTypes FDropTypes;
  bool FInDrag = false;              // a drag from another program is over the control
  std::uint32_t FEnterEffect = 0;    // the effect that the drag's entry settled
};

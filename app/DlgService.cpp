#include "app/DlgService.h"

#include "app/BoxLayer.h"
#include "store/VDSCommon.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <new>

namespace {

TDlgService RealService;
TDlgService* Current = nullptr;

// Qt's own file dialog reads double quotes in the typed name as the bounds of several names
// ("a" "b") and keeps only what stands between the first pair. A name to save is one name:
// returns the typed text as it stands, in the folder the dialog shows, with the default
// extension when it has none; "" when nothing was typed with quotes (Qt's reading holds).
QString TypedSaveName(const QFileDialog& dlg) {
  const auto* edit = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!edit) return QString();  // the desktop's own dialog
  const QString typed = edit->text().trimmed();
  if (!typed.contains(QLatin1Char('"'))) return QString();
  QString name = dlg.directory().absoluteFilePath(typed);
  if (!dlg.defaultSuffix().isEmpty() && !QFileInfo(name).fileName().contains(QLatin1Char('.')))
    name += QLatin1Char('.') + dlg.defaultSuffix();
  return name;
}

// A line of a box's text that the box would break into more lines than this loses its middle:
// a path alone can be thousands of characters long.
constexpr int kLongLineLines = 10;
// The lines of a list below its heading, the line naming the rest included: with the heading,
// the box's title and its button, what a screen 600 pixels high shows at the usual font sizes.
constexpr int kListLines = 20;

// How a message box lays out its text. A box whose text is wider than half the screen, or than
// 500 pixels on a wide screen, is made at least that wide and wraps its text there; the text has
// all of that width but the icon and the margins, for which a quarter is left. A line is counted
// as the lines it breaks into at that width, in the font of the box's text, on the narrowest
// screen.
class TBoxMeasure {
 public:
  TBoxMeasure() : FFont(QApplication::font("QMessageBoxLabel")) {
    int width = 500;
    for (const QScreen* screen : QGuiApplication::screens())
      if (!screen->availableGeometry().isEmpty()) width = std::min(width, screen->availableGeometry().width() / 2);
    FWidth = std::max(width * 3 / 4, 1);
  }

  // The box lines of a text.
  int Lines(const QString& text) const {
    int lines = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) lines += LineLines(line);
    return lines;
  }

  // The text, each of its lines that is too long cut to its start and end with "…" between.
  QString Fit(const QString& text) const {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) line = FitLine(line);
    return lines.join(QLatin1Char('\n'));
  }

 private:
  int LineLines(const QString& line) const {
    QTextLayout layout(line, FFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
      l.setLineWidth(FWidth);
      ++lines;
    }
    layout.endLayout();
    return std::max(lines, 1);
  }

  QString FitLine(const QString& line) const {
    if (LineLines(line) <= kLongLineLines) return line;
    const QFontMetrics metrics(FFont);
    QString cut;
    // Breaking at words can leave lines short: narrower until the cut line fits.
    for (int widths = kLongLineLines; widths > 0; --widths) {
      cut = metrics.elidedText(line, Qt::ElideMiddle, FWidth * widths);
      if (LineLines(cut) <= kLongLineLines) break;
    }
    return cut;
  }

  QFont FFont;
  int FWidth;
};

}  // namespace

QString ListMessageText(const QString& heading, const QStringList& items, const QString& more) {
  const TBoxMeasure box;
  QStringList shown;
  int used = 0;  // the box lines of the items shown
  int kept = 0;  // the first items shown, which leave a line for the one naming the rest
  for (const QString& item : items) {
    shown << box.Fit(item);
    used += box.Lines(shown.back());
    if (used > kListLines) break;
    if (used < kListLines) kept = static_cast<int>(shown.size());
  }
  if (used > kListLines) {
    shown.erase(shown.begin() + kept, shown.end());
    shown << more.arg(items.size() - kept);
  }
  return heading + QLatin1Char('\n') + shown.join(QLatin1Char('\n'));
}

TDlgService::TBoxScope::TBoxScope(TDlgService* service) : Service(service), OldFlags(service->FBoxFlags) {
  // A splash screen stays on top of everything: it makes way for the box and comes back after.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowType() == Qt::SplashScreen && w->isVisible()) {
      w->hide();
      Hidden.emplace_back(w);
    }
  Service->FBoxFlags = WindowOnTopShown() ? Qt::WindowStaysOnTopHint : Qt::WindowFlags();
}

TDlgService::TBoxScope::~TBoxScope() {
  Service->FBoxFlags = OldFlags;
  for (const QPointer<QWidget>& w : Hidden)
    if (w) w->show();
}

QString ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return QString::fromUtf8(VDSMsg::OutOfMemory);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("未知错误。");
  }
}

TDlgService& DlgService() { return Current ? *Current : RealService; }

void SetDlgService(TDlgService* service) { Current = service; }

QString QtFileFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    const QString tail = QLatin1Char('(') + patterns + QLatin1Char(')');
    out << (parts[i].endsWith(tail) ? parts[i] : parts[i] + QLatin1Char(' ') + tail);
  }
  return out.join(QStringLiteral(";;"));
}

QMessageBox::StandardButton TDlgService::Message(QWidget* owner, const QString& text, const QString& title,
                                                 QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) {
  TModalScope modal(this);
  TBoxScope clear(this);
  return DoMessage(owner, TBoxMeasure().Fit(text), title, buttons, icon);
}

bool TDlgService::FileDialog(QWidget* owner, TFileDialogInfo& info) {
  TModalScope modal(this);
  TBoxScope clear(this);
  return DoFileDialog(owner, info);
}

int TDlgService::ExecModal(QDialog* dlg) {
  TModalScope modal(this);
  TBoxScope clear(this);
  // A window already on the screen keeps its style: a new one would make it anew.
  QPointer<QDialog> window(dlg);
  const bool raise = BoxFlags() && !dlg->isVisible() && !dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  if (raise) dlg->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const int result = DoExecModal(dlg);
  if (raise && window && !window->isVisible()) window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
  return result;
}

void TDlgService::ShowException(std::exception_ptr error) {
  Message(nullptr, ExceptionText(error), FAppTitle, QMessageBox::Ok, QMessageBox::Critical);
}

void TDlgService::WhenNoModal(std::function<void()> fn) {
  if (FDepth == 0 && !QApplication::activeModalWidget()) {
    fn();
    return;
  }
  FPending.push_back(std::move(fn));
}

void TDlgService::Leave() {
  if (--FDepth > 0 || FPending.empty()) return;
  // Run the waiting work after the closing window's own handler has finished.
  if (!FTimerContext) FTimerContext = std::make_unique<QObject>();
  QTimer::singleShot(0, FTimerContext.get(), [this] {
    if (FDepth > 0) return;  // another modal window came up meanwhile; its end runs them
    auto pending = std::move(FPending);
    FPending.clear();
    for (auto& fn : pending) GuardHandler(fn);
  });
}

QMessageBox::StandardButton TDlgService::DoMessage(QWidget* owner, const QString& text, const QString& title,
                                                   QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) {
  QMessageBox box(icon, title, text, buttons, owner, DialogWindowFlags | Qt::MSWindowsFixedSizeDialogHint | BoxFlags());
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool TDlgService::DoFileDialog(QWidget* owner, TFileDialogInfo& info) {
  QFileDialog dlg(owner, info.Title);
  if (BoxFlags()) dlg.setWindowFlags(dlg.windowFlags() | BoxFlags());
  dlg.setNameFilter(QtFileFilter(info.Filter));
  QString ext = info.DefaultExt;
  if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
  dlg.setDefaultSuffix(ext);
  // The windows ask their own overwrite questions.
  dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (info.Save) {
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
  } else {
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(info.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (!info.FileName.isEmpty()) {
    const QFileInfo fi(info.FileName);
    if (fi.isAbsolute()) dlg.setDirectory(fi.absolutePath());
    dlg.selectFile(fi.fileName());
  }
  for (;;) {
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    QStringList files = dlg.selectedFiles();
    if (info.Save)
      if (const QString typed = TypedSaveName(dlg); !typed.isEmpty()) files = QStringList{typed};
    if (info.PathMustExist && !QFileInfo(files.first()).absoluteDir().exists()) continue;
    info.Files = files;
    info.FileName = files.first();
    return true;
  }
}

int TDlgService::DoExecModal(QDialog* dlg) { return dlg->exec(); }

int TScriptedDlgService::CountMessages(const QString& text) const {
  int n = 0;
  for (const auto& c : Calls)
    if (c.Kind == TCall::Message && c.Text == text) ++n;
  return n;
}

QMessageBox::StandardButton TScriptedDlgService::DoMessage(QWidget* owner, const QString& text,
                                                           const QString& title,
                                                           QMessageBox::StandardButtons buttons,
                                                           QMessageBox::Icon icon) {
  Calls.push_back({TCall::Message, text, title, buttons, icon, owner});
  if (Answers.empty()) {
    ++Unscripted;
    return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
  }
  const auto answer = Answers.front();
  Answers.pop_front();
  return answer;
}

bool TScriptedDlgService::DoFileDialog(QWidget* owner, TFileDialogInfo& info) {
  Calls.push_back({TCall::File, info.Title, info.FileName, {}, QMessageBox::NoIcon, owner});
  if (Files.empty()) {
    ++Unscripted;
    return false;
  }
  const auto answer = Files.front();
  Files.pop_front();
  if (!answer) return false;
  // An answer to a dialog that takes several files names them one a line.
  info.Files = info.MultiSelect ? answer->split(QLatin1Char('\n')) : QStringList{*answer};
  info.FileName = info.Files.first();
  return true;
}

int TScriptedDlgService::DoExecModal(QDialog* dlg) {
  Calls.push_back({TCall::Modal, dlg->objectName(), {}, {}, QMessageBox::NoIcon, dlg->parentWidget()});
  auto it = Handlers.find(dlg->objectName());
  if (it == Handlers.end() || it->second.empty()) {
    // Windows that run their work and close by themselves need no answer.
    if (dlg->property("zvClosesItself").toBool()) return dlg->exec();
    ++Unscripted;
    return QDialog::Rejected;
  }
  TModalHandler handler = std::move(it->second.front());
  it->second.pop_front();
  QPointer<QDialog> guard(dlg);
  QTimer::singleShot(0, dlg, [this, guard, handler] {
    handler(guard);
    if (guard && guard->isVisible()) {  // the handler left the window open: end it
      ++Unscripted;
      guard->reject();
    }
  });
  return dlg->exec();
}

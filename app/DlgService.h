// The one way the program's windows ask the user something: message boxes, file dialogs and
// modal windows. The program uses the real service; tests install a scripted one that answers
// from queues and records every call, so that the real flows run without a person at the screen.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

// The frame of the program's dialogs, message boxes and tips: a title and a close button, no
// minimise or maximise button.
inline constexpr Qt::WindowFlags DialogWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// The settings of one open or save dialog, kept by the window that owns it (the album dialogs and
// the picture dialog of the main window). FileName is both the proposed and the chosen name. It is
// an object so that it can be the sender of the command it starts, as the windows' dialogs are.
class TFileDialogInfo : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  QString FileName;
  QStringList Files;    // every chosen name (several only with MultiSelect)
  QString Filter;       // "description|patterns|description|patterns..."
  QString DefaultExt;   // ".zvf"
  QString Title;
  bool Save = false;
  bool MultiSelect = false;
  bool PathMustExist = false;
};

// Turns a "description|patterns|..." filter into the form of Qt's file dialogs.
QString QtFileFilter(const QString& filter);

class TDlgService {
 public:
  virtual ~TDlgService() = default;

  // A message box; returns the button pressed (the escape button when closed otherwise). A line
  // of the text too long for the box to show whole loses its middle.
  QMessageBox::StandardButton Message(QWidget* owner, const QString& text, const QString& title,
                                      QMessageBox::StandardButtons buttons, QMessageBox::Icon icon);
  // An open or save dialog; true when a file was chosen (info.FileName and info.Files hold it).
  bool FileDialog(QWidget* owner, TFileDialogInfo& info);
  // Shows a window modally and returns its result.
  int ExecModal(QDialog* dlg);

  // Shows an error that reached a handler, as the application's error box does.
  void ShowException(std::exception_ptr error);

  // How many modal windows (boxes, dialogs) are up right now.
  int ModalDepth() const { return FDepth; }
  // Runs fn now when no modal window is up, else as soon as the last one has closed.
  void WhenNoModal(std::function<void()> fn);

  // The application's title: the caption of the application's own boxes.
  void SetAppTitle(const QString& title) { FAppTitle = title; }
  const QString& AppTitle() const { return FAppTitle; }

 protected:
  // The flags that keep the box now coming up clear of the program's other windows: it stays on
  // top while another window of the program does (the floating viewer, the progress window), so
  // that none of them covers it.
  Qt::WindowFlags BoxFlags() const { return FBoxFlags; }

  virtual QMessageBox::StandardButton DoMessage(QWidget* owner, const QString& text, const QString& title,
                                                QMessageBox::StandardButtons buttons, QMessageBox::Icon icon);
  virtual bool DoFileDialog(QWidget* owner, TFileDialogInfo& info);
  virtual int DoExecModal(QDialog* dlg);

 private:
  // Counts one modal window for as long as it lives; its end runs the waiting work when none is left.
  struct TModalScope {
    TDlgService* Service;
    explicit TModalScope(TDlgService* service) : Service(service) { ++Service->FDepth; }
    ~TModalScope() { Service->Leave(); }
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;
  };
  void Leave();
  // While a box is up: the splash screen is out of its way, and the box comes above the windows
  // that stay on top (BoxFlags).
  struct TBoxScope {
    TDlgService* Service;
    Qt::WindowFlags OldFlags;
    std::vector<QPointer<QWidget>> Hidden;  // splash screens to show again
    explicit TBoxScope(TDlgService* service);
    ~TBoxScope();
    TBoxScope(const TBoxScope&) = delete;
    TBoxScope& operator=(const TBoxScope&) = delete;
  };
  int FDepth = 0;
  Qt::WindowFlags FBoxFlags;
  QString FAppTitle;
  std::unique_ptr<QObject> FTimerContext;  // ends the queued runs together with the service
  std::vector<std::function<void()>> FPending;
};

// The message of an error, as the error box shows it.
QString ExceptionText(std::exception_ptr error);

// The text of a box that names a list one item a line below its heading: as much of the list as
// a box shows on a small screen. A longer list ends with the line more, whose %1 is the number of
// items left out.
QString ListMessageText(const QString& heading, const QStringList& items, const QString& more);

// The service in use; the real one unless a test has installed another.
TDlgService& DlgService();
// Installs a service (not owned); nullptr puts the real one back.
void SetDlgService(TDlgService* service);

// Runs a handler body; an exception is shown with the application's error box instead of leaving
// the handler (nothing may be thrown through Qt's event loop).
template <class F>
void GuardHandler(F&& body) {
  try {
    body();
  } catch (...) {
    DlgService().ShowException(std::current_exception());
  }
}

// A service for tests: answers come from queues, every call is recorded.
class TScriptedDlgService : public TDlgService {
 public:
  struct TCall {
    enum TKind { Message, File, Modal } Kind;
    QString Text;   // message text, file dialog title or the window's object name
    QString Title;  // message title
    QMessageBox::StandardButtons Buttons;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QWidget* Owner = nullptr;
  };
  // A modal-window handler runs inside the window's modal loop: it may change the window's
  // controls, press its buttons and check what happened; it must end the window.
  using TModalHandler = std::function<void(QDialog*)>;

  std::deque<QMessageBox::StandardButton> Answers;
  // nullopt: the dialog is cancelled; several files of one answer stand one a line.
  std::deque<std::optional<QString>> Files;
  std::map<QString, std::deque<TModalHandler>> Handlers;  // by the window's object name
  std::vector<TCall> Calls;
  int Unscripted = 0;  // calls that found no answer or handler

  int CountMessages(const QString& text) const;

 protected:
  QMessageBox::StandardButton DoMessage(QWidget* owner, const QString& text, const QString& title,
                                        QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) override;
  bool DoFileDialog(QWidget* owner, TFileDialogInfo& info) override;
  int DoExecModal(QDialog* dlg) override;
};

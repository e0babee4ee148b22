// The Standex plug-in library: its info record, its four entry points and what the items of the
// library share (the owner window of their dialogs, the settings key, the dialog base class).
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointer>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "plugins/Vpluginscomm.h"

class QWidget;

// Vendor text of the library. Stored importer orders name the library's items by it, so it never
// changes from version to version.
inline constexpr char StandexVendor[] = "www.varnel.com";

// The settings key below which every item of the library keeps its own sub-key.
inline constexpr char StandexPlugInsKey[] = "Software\\Varnel Studio\\QEN\\Plug-ins";

// The window that owns the library's dialogs: the program's window handed to the last command
// that showed a window. Set again by every such command and never reset.
QWidget* StandexAppWindow();
void SetStandexAppWindow(QWidget* window);

// The info record of the library (four entries).
TVPlugInsInfo* StandexInfo();

// Writes one line to the process log file (beside the program); never throws.
void StandexLog(const std::string& function, const std::string& message) noexcept;

// The dialog font of the library's windows: family (with fallbacks) at a pixel size.
QFont StandexFont(const QString& family, int pixelSize);

// Base of the library's dialogs. An exception raised inside one of its handlers never crosses
// Qt's event loop: Guard keeps it and closes the dialog, and Execute raises it again once the
// modal loop has ended, so that the entry point ends the command with -1.
class TStandexDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TStandexDlg(QWidget* parent);

  // Shows the dialog modally; raises what a handler kept.
  int Execute();
  // Escape and the window's close button end the dialog with result 2 (cancelled).
  void reject() override { done(2); }

 protected:
  // Runs body; an exception is kept and ends the modal loop with result 2.
  void Guard(const std::function<void()>& body) noexcept;
  bool Failed() const { return static_cast<bool>(FError); }

 private:
  std::exception_ptr FError;
};

// The hourglass cursor for the lifetime of the object (only while an application exists).
class TWaitCursor {
 public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;

 private:
  bool FSet = false;
};

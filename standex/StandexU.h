// The Standex plug-in library: its info record, its four entry points and what the items of the
// library share (the owner window of their dialogs, the settings key, the dialog base class).
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "plugins/Vpluginscomm.h"

class QWidget;
class TVRegistry;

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

// Opens (creating it when missing) the settings key of one item: StandexPlugInsKey followed by
// its sub-key; raises ERegistryException when it cannot be opened.
void OpenStandexKey(TVRegistry& reg, const char* subKey);
// The stored value when it exists with that type.
std::optional<std::string> ReadStoredString(const TVRegistry& reg, const char* name);
std::optional<std::int32_t> ReadStoredInteger(const TVRegistry& reg, const char* name);

// The system's folder browser: a folder chosen below the file system's root, preselected when
// it exists; empty when the user cancels.
QString BrowseForFolder(QWidget* parent, const QString& caption, const QString& preselect);

// A child widget of parent with its object name (may be null) and its place.
template <class W, class... Args>
W* Place(QWidget* parent, const char* name, const QRect& geometry, Args&&... args) {
  W* widget = new W(std::forward<Args>(args)..., parent);
  if (name) widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  return widget;
}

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

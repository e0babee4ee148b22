// Shared by the library's tests: the settings folder of the test, the library loaded through the
// program's plug-in manager, and a helper that acts on a modal window as soon as it is shown.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Common/VRegistry.h"
#include "plugins/Zvpluginsu.h"
#include "tests/ModalAct.h"

namespace standex_test {

// Points the settings of the test process (and of the library loaded into it) at an empty folder.
inline QTemporaryDir& ConfigDir() {
  static QTemporaryDir dir;
  static const bool set = [] {
    ::setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
    ::setenv("XDG_STATE_HOME", dir.path().toUtf8().constData(), 1);
    TVRegistry::SetStorageFileName({});
    return true;
  }();
  (void)set;
  return dir;
}

inline TPIManager& Manager() {
  static TPIManager* manager = [] {
    ConfigDir();
    auto* m = new TPIManager();
    m->LoadPlugIns(ZV_PLUGIN_DIR);
    return m;
  }();
  return *manager;
}

template <class I>
I* Item(const std::string& name) {
  for (IVPlugInsItem* item : Manager().GetItems())
    if (item->GetName() == name && item->GetLibrary()) return dynamic_cast<I*>(item);
  return nullptr;
}

inline TVPlugInsLibrary* Library() {
  for (TVPlugInsLibrary* library : Manager().GetLibraries())
    if (library->GetFileName().find("/Standex.so") != std::string::npos) return library;
  return nullptr;
}

inline TVPlugInsEntryProc Entry(const char* name) { return Library() ? Library()->GetEntry(name) : nullptr; }

inline std::string SubKey(const char* sub) { return std::string("Software\\Varnel Studio\\QEN\\Plug-ins\\") + sub; }

// Removes every stored setting of the library's items.
inline void ClearSettings() {
  TVRegistry reg;
  reg.DeleteKey("Software\\Varnel Studio\\QEN\\Plug-ins");
  reg.Flush();
}

inline bool IsClass(QWidget* w, const char* className) {
  return w && std::string(w->metaObject()->className()) == className;
}

// Calls act with the first modal window for which match is true, as soon as it is up. A window
// that does not come within the time fails the expectation and is closed so the test goes on.
inline void OnModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act, bool* seen = nullptr) {
  ActOnModal(std::move(match), std::move(act), seen);
}

inline std::function<bool(QWidget*)> Named(const char* objectName) {
  return [objectName](QWidget* w) { return w->objectName() == QLatin1String(objectName); };
}

inline std::function<bool(QWidget*)> OfClass(const char* className) {
  return [className](QWidget* w) { return IsClass(w, className); };
}

}  // namespace standex_test

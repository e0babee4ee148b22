// The program's settings record: thirty integer settings, the recent-file list and the user's
// order of import items, read from the registry when the record is made and written back when
// it is deleted; and the association of album files with the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Common/VRegistry.h"
#include "plugins/Zvpluginsu.h"

// The key that holds the settings.
inline constexpr char ZvSettingsKey[] = "Software\\Varnel Studio\\QEN\\Zorvale";

class TConfigInfo {
 public:
  // Every setting starts at its default; then the settings, the recent files and the importer
  // order are read, and the association is written when Associate is set. An error (a value of
  // the wrong type, a key that cannot be opened, a write that fails) ends the reading there,
  // silently: what was not read keeps its default.
  TConfigInfo();
  // Writes the settings, the recent files and the importer order, then the association when
  // Associate is set; an error ends the writing there, silently.
  ~TConfigInfo();
  TConfigInfo(const TConfigInfo&) = delete;
  TConfigInfo& operator=(const TConfigInfo&) = delete;

  std::int32_t WinL = 0;
  std::int32_t WinT = 0;
  std::int32_t WinW = 0;          // <= 0: no window layout stored
  std::int32_t WinH = 0;
  std::int32_t WinMax = 0;
  std::int32_t PhtL = 0;
  std::int32_t PhtT = 0;
  std::int32_t PhtW = 0;
  std::int32_t PhtH = 0;
  std::int32_t PhtMax = 0;
  std::int32_t BasL = 0;
  std::int32_t BasT = 0;
  std::int32_t PhtDock = 0;
  std::int32_t DockW = 50;
  std::int32_t TreeW = 0;
  std::int32_t Welcome = 0;
  std::int32_t ViewStyle = 0;
  std::int32_t PZoom = 0;
  std::int32_t PPage = 0;
  std::int32_t MaxRecent = 8;
  std::int32_t AutoArrange = 1;
  std::int32_t ThumbnailMask = 0;
  std::int32_t AlwaysOnTop = 1;
  std::int32_t Autowrap = 1;
  std::int32_t Associate = 1;
  std::int32_t Unicode = 0;
  std::int32_t AutoUpd = 0;
  std::int32_t ShowHint = 2147483647;
  std::int32_t MinToBasket = 1;
  std::int32_t BasketOpacity = 192;

  std::unique_ptr<TVRegistryOrderedItems> RecentFiles;  // full album paths, most recent first
  std::unique_ptr<TPIImporterOrder> ImporterOrder;
};

// The one settings record while the main window lives; the main window makes and deletes it.
extern TConfigInfo* Config;

// The integer value of that name in the registry's open key, or def when there is none; a value
// of another type raises ERegistryException.
std::int32_t ReadRegInteger(TVRegistry& reg, const std::string& name, std::int32_t def);

// Associates album files (*.zvf, application/x-zorvale) with the program for the current user,
// the freedesktop way, under $XDG_DATA_HOME (default ~/.local/share): a shared-mime-info package
// and a desktop entry that opens the file; then, when a file changed and the tools exist,
// update-mime-database and "xdg-mime default". programPath empty = the running program.
// Raises ERegistryException when a file cannot be written.
void RegisterFileType(const std::string& programPath = {});

// The Exec line value of a desktop entry that runs the program with one file (quoted, escaped).
std::string DesktopExecLine(const std::string& programPath);

/*
 * Loads the program's settings from the registry wrapper when the record is made and writes them
 * back when it is deleted, and writes the freedesktop file association. The constructor and
 * destructor each move thirty integers, the recent-file list and the importer order through a
 * `TVRegistry`. They flush that registry, then call `RegisterFileType` while `Associate` is
 * nonzero. Every exception in them is swallowed. `RegisterFileType` rewrites its two files only
 * when their content differs, and runs the desktop tools only after a file actually changed.
 */
#include "store/ZVDataUConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <cstdlib>

// Starts null; nothing in this file sets it.
TConfigInfo* Config = nullptr;

namespace {

// A full key path built on `ZvSettingsKey` with a backslash separator, used as it stands both for
// loading and saving.
const std::string kImporterOrderKey = std::string(ZvSettingsKey) + "\\ImpoterOrder";
constexpr char kMimeType[] = "application/x-zorvale";
constexpr char kDesktopFile[] = "zorvale.desktop";

std::string ProgramPath() {
  char buf[4096];
  // `readlink` adds no terminating zero, so the string is built from the returned length; an error
  // or empty result throws.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw ERegistryException("Cannot find the program's own file");
  return std::string(buf, static_cast<size_t>(n));
}

std::string DataHome() {
  // `XDG_DATA_HOME` counts only when absolute. A relative or missing value falls back to `$HOME`,
  // for example `HOME=/home/u` gives `/home/u/.local/share`.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && home[0]) return std::string(home) + "/.local/share";
  throw ERegistryException("No folder for the file association ($XDG_DATA_HOME and $HOME are not set)");
}

// Writes the file when its content differs; true when it was written.
bool WriteIfChanged(const QString& fileName, const QByteArray& content) {
  QFile old(fileName);
  // A file that cannot be opened, such as a missing one, counts as changed; identical content
  // returns false without touching the file.
  if (old.open(QIODevice::ReadOnly) && old.readAll() == content) return false;
  old.close();
  if (!QDir().mkpath(QFileInfo(fileName).absolutePath()))
    throw ERegistryException("Failed to create the folder of " + fileName.toStdString());
  // `QSaveFile` writes a temporary file and renames it on commit, so a failed write leaves the old
  // file in place.
  QSaveFile file(fileName);
  // A short write counts as a failure, the same as a failed open or commit.
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
    throw ERegistryException("Failed to write " + fileName.toStdString() + ": " + file.errorString().toStdString());
  return true;
}

void RunTool(const QString& tool, const QStringList& args) {
  const QString path = QStandardPaths::findExecutable(tool);
  // A tool not found on `PATH` is skipped without error.
  if (path.isEmpty()) return;
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(path, args);
  // Waits up to 5 s for the start and 30 s for the end, then kills the process; a failed start and
  // the exit code are ignored.
  if (process.waitForStarted(5000) && !process.waitForFinished(30000)) process.kill();
}

}  // namespace

std::int32_t ReadRegInteger(TVRegistry& reg, const std::string& name, std::int32_t def) {
  // Checking existence first makes a missing value return `def` instead of raising.
  return reg.ValueExists(name) ? reg.ReadInteger(name) : def;
}

TConfigInfo::TConfigInfo()
    : RecentFiles(std::make_unique<TVRegistryOrderedItems>()), ImporterOrder(std::make_unique<TPIImporterOrder>()) {
  try {
    TVRegistry reg;
    // The inner handler still flushes after an error; the outer one also catches a failure of the
    // flush or of making the registry object.
    try {
      if (!reg.OpenKey(ZvSettingsKey, true)) throw ERegistryException("Failed to open the settings key");
      // Parallel to `names`: entry i receives the value named `names[i]`, and the field's current
      // default is passed as the fallback. For example, a missing `MaxRecent` stays 8. A new
      // setting needs an entry in both arrays and a new count.
      std::int32_t* const order[] = {&WinL,      &WinT,        &WinW,          &WinH,        &WinMax,   &PhtL,
                                     &PhtT,      &PhtW,        &PhtH,          &PhtMax,      &BasL,     &BasT,
                                     &PhtDock,   &DockW,       &Welcome,       &ViewStyle,   &PZoom,    &PPage,
                                     &MaxRecent, &AutoArrange, &ThumbnailMask, &AlwaysOnTop, &Autowrap, &Associate,
                                     &Unicode,   &AutoUpd,     &MinToBasket,   &BasketOpacity, &ShowHint, &TreeW};
      const char* const names[] = {"WinL",      "WinT",        "WinW",          "WinH",        "WinMax",   "PhtL",
                                   "PhtT",      "PhtW",        "PhtH",          "PhtMax",      "BasL",     "BasT",
                                   "PhtDock",   "DockW",       "Welcome",       "ViewStyle",   "PZoom",    "PPage",
                                   "MaxRecent", "AutoArrange", "ThumbnailMask", "AlwaysOnTop", "Autowrap", "Associate",
                                   "Unicode",   "AutoUpd",     "MinToBasket",   "BasketOpacity", "ShowHint", "TreeW"};
      // Checks only the counts, not that each name sits at its field's position.
      static_assert(std::size(order) == 30 && std::size(names) == 30);
      for (std::size_t i = 0; i < std::size(order); ++i) *order[i] = ReadRegInteger(reg, names[i], *order[i]);
      // Opening with creation moves into the `RecentFiles` key, which `RecentFiles` then reads
      // with an empty name.
      if (!reg.OpenKey("RecentFiles", true)) throw ERegistryException("Failed to open the recent-file key");
      RecentFiles->LoadFromRegistry(reg, "");
      ImporterOrder->LoadFromRegistry(reg, kImporterOrderKey);
      reg.Flush();  // the keys opened with creation
      // Runs on every start while `Associate` is nonzero; `WriteIfChanged` keeps that to a file
      // comparison when nothing changed.
      if (Associate != 0) RegisterFileType();
    } catch (...) {
      // Ends the reading; the keys created so far are still written.
      try {
        reg.Flush();
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

TConfigInfo::~TConfigInfo() {
  try {
    TVRegistry reg;
    if (!reg.OpenKey(ZvSettingsKey, true)) throw ERegistryException("Failed to open the settings key");
    // Names, not positions, tie each value to its field, so this order need not match the
    // constructor's.
    const std::pair<const char*, std::int32_t> values[] = {
        {"WinL", WinL},           {"WinT", WinT},
        {"WinW", WinW},           {"WinH", WinH},
        {"WinMax", WinMax},       {"PhtL", PhtL},
        {"PhtT", PhtT},           {"PhtW", PhtW},
        {"PhtH", PhtH},           {"PhtMax", PhtMax},
        {"BasL", BasL},           {"BasT", BasT},
        {"PhtDock", PhtDock},     {"DockW", DockW},
        {"TreeW", TreeW},         {"Welcome", Welcome},
        {"ViewStyle", ViewStyle}, {"PZoom", PZoom},
        {"PPage", PPage},         {"MaxRecent", MaxRecent},
        {"AutoArrange", AutoArrange}, {"ThumbnailMask", ThumbnailMask},
        {"AlwaysOnTop", AlwaysOnTop}, {"Autowrap", Autowrap},
        {"Associate", Associate}, {"ShowHint", ShowHint},
        {"Unicode", Unicode},     {"AutoUpd", AutoUpd},
        {"MinToBasket", MinToBasket}, {"BasketOpacity", BasketOpacity}};
    // Writes every setting, including any whose read failed, so a default can replace an unread
    // stored value.
    for (const auto& [name, value] : values) reg.WriteInteger(name, value);
    if (!reg.OpenKey("RecentFiles", true)) throw ERegistryException("Failed to open the recent-file key");
    RecentFiles->SaveToRegistry(reg, "");
    ImporterOrder->SaveToRegistry(reg, kImporterOrderKey);
    // The settings reach the file before the association is tried, so that a failing
    // association loses none of them.
    reg.Flush();
    if (Associate != 0) RegisterFileType();
  } catch (...) {
  }
}

// Trace: `/opt/x$y` is first quoted as `"/opt/x\$y"`, then the backslash is doubled, giving
// `"/opt/x\\$y" %f`.
std::string DesktopExecLine(const std::string& programPath) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash; then the value as a whole
  // follows the string escapes of desktop entries ('\' doubled again), and '%' is doubled.
  std::string quoted = "\"";
  for (char c : programPath) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string line;
  for (char c : quoted) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\t': line += "\\t"; break;
      case '\r': line += "\\r"; break;
      case '%': line += "%%"; break;
      default: line += c;
    }
  }
  // The `%f` field code stands outside the quotes and receives one local file name.
  return line + " %f";
}

void RegisterFileType(const std::string& programPath) {
  // An empty path means the running program, found through `/proc/self/exe`.
  const std::string program = programPath.empty() ? ProgramPath() : programPath;
  const QString data = QString::fromStdString(DataHome());

  const QByteArray mime =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"application/x-zorvale\">\n"
      "    <comment>QEN - Zorvale file</comment>\n"
      "    <glob pattern=\"*.zvf\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n";
  // `NoDisplay` keeps the entry out of menus while it still serves as the handler for the type.
  const std::string desktop = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Zorvale\n"
                              "Comment=QEN - Zorvale file\n"
                              "Exec=" + DesktopExecLine(program) + "\n"
                              "Terminal=false\n"
                              "NoDisplay=true\n"
                              "MimeType=application/x-zorvale;\n";

  // Both files are written before any tool runs; a throw from the first write stops everything
  // after it.
  const bool mimeChanged = WriteIfChanged(data + "/mime/packages/zorvale.xml", mime);
  const bool desktopChanged =
      WriteIfChanged(data + "/applications/" + kDesktopFile, QByteArray::fromStdString(desktop));
  // The MIME cache is rebuilt only for a changed package; the default handler is set again when
  // either file changed.
  if (mimeChanged) RunTool("update-mime-database", {data + "/mime"});
  if (mimeChanged || desktopChanged) RunTool("xdg-mime", {"default", kDesktopFile, kMimeType});
}

// Shared utilities: the process log file and its named loggers, four-part file versions, the
// visible screen area, service control, command strings and a hidden message receiver.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QEvent;
class QObject;
class QRect;

// ---------------------------------------------------------------------------------------------
// Log file

// Raised when the log file is used before it has been named, or named with an empty name.
class EVLoggerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one log file of the process. Created by the first GetLogger call with a non-empty name and
// never destroyed; it keeps no file open between writes.
class TVLoggerFile {
 public:
  // The most lines kept from the old file before a new line is appended.
  static constexpr std::size_t MaxKeptLines = 1024;
  // The most bytes of the old file that its kept lines may take: only this end of the file is
  // read, and a line that begins before it is left out whole.
  static constexpr std::size_t MaxKeptBytes = std::size_t{1} << 20;

  // Returns the log file, creating it with fileName when none exists yet (later names are
  // ignored). Raises EVLoggerError("Invalid logger file name!") when none exists and fileName is
  // empty; nothing is created then.
  static TVLoggerFile& GetLogger(const std::string& fileName);

  // Trims the file to its last MaxKeptLines lines, of those only the ones that lie whole in its
  // last MaxKeptBytes bytes, and appends text as one time-stamped line. Control characters in text
  // become blanks. The file is replaced atomically. Returns false when the file could not be read
  // or written; the old file then stays as it was.
  bool WriteLine(const std::string& text);

  const std::string& FileName() const { return FileName_; }

  TVLoggerFile(const TVLoggerFile&) = delete;
  TVLoggerFile& operator=(const TVLoggerFile&) = delete;

 private:
  explicit TVLoggerFile(std::string fileName) : FileName_(std::move(fileName)) {}
  std::string FileName_;
};

// Names the log file of the process. Only the first successful call has an effect. Raises
// EVLoggerError when the first name given is empty.
void VLoggerInit(const std::string& fileName);

// Where the program keeps its log: the program's own path with the extension ".log" when its
// folder is writable, otherwise the same file name in $XDG_STATE_HOME/zorvale/ (default
// ~/.local/state/zorvale/, created when missing).
std::string VDefaultLogFileName(const std::string& programPath);

// A named logger writing to the process log file. Holds only its name.
class TVLogger {
 public:
  explicit TVLogger(std::string name) : Name_(std::move(name)) {}

  // Appends the line: name, blank, "function" in double quotes, blank, message. The level is
  // accepted and not written. Never throws: returns false when nothing could be written (no log
  // file named yet, or a file error).
  bool WriteLog(std::int32_t level, const std::string& function, const std::string& message) noexcept;

  const std::string& Name() const { return Name_; }

 private:
  std::string Name_;
};

// ---------------------------------------------------------------------------------------------
// Text helpers

// Converts text the way the classic string-to-integer routine does: optional leading blanks, an
// optional sign, then decimal digits, or hexadecimal digits after "$", "x" or "0x". The whole text
// must be used and the value must fit 32 bits (hexadecimal up to FFFFFFFF, read as two's
// complement). Returns nothing when the text does not convert.
std::optional<std::int32_t> VStrToInt(std::string_view text);

// Splits text into items by the classic delimited-text rules: items are separated by delimiter;
// blanks and control characters around an item are skipped and an unquoted item also ends at a
// blank; an item beginning with a double quote runs to the closing quote (two quotes inside stand
// for one); a delimiter at the very end adds an empty item. A NUL byte ends the text.
std::vector<std::string> VSplitDelimited(std::string_view text, char delimiter);

// Joins items by the same rules: an item holding a blank, a control character, a double quote or
// the delimiter is written in double quotes with inner quotes doubled; a list of one empty item is
// written as two double quotes.
std::string VJoinDelimited(const std::vector<std::string>& items, char delimiter);

// ---------------------------------------------------------------------------------------------
// File version

// Four-part version of a file. Compared as two unsigned 32-bit keys (major, minor) then
// (release, build); written as "%d,%.02d,%d,%.02d".
class TVFileVersion {
 public:
  std::int32_t Major = 0;
  std::int32_t Minor = 0;
  std::int32_t Release = 0;
  std::int32_t Build = 0;

  TVFileVersion() = default;
  TVFileVersion(std::int32_t major, std::int32_t minor, std::int32_t release, std::int32_t build)
      : Major(major), Minor(minor), Release(release), Build(build) {}

  // Reads the version record of a program or library file. A missing file gives 0.0.0.0; a file
  // that exists but carries no readable version record gives 0.0.0.1. Never throws.
  void GetVersionFromFile(const std::string& fileName);

  // 1 when this version is greater than other, -1 when smaller, 0 when equal.
  std::int32_t Compare(const TVFileVersion& other) const;

  std::string GetVerStr() const;

  // Parses the comma-separated text form. Conversion stops silently at the first missing or bad
  // item; the numbers read so far are kept and the rest are 0. Never throws.
  void SetVerStr(const std::string& text);
};

// ---------------------------------------------------------------------------------------------
// Screen

// A screen rectangle: Right and Bottom are the first column and row outside it.
struct TVRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TVRect&) const = default;
};

// The part of a screen of screenWidth x screenHeight (origin 0,0) not covered by the taskbar
// rectangle; the whole screen when there is no taskbar.
TVRect VisibleRectFromTaskbar(const std::optional<TVRect>& taskbar, int screenWidth, int screenHeight);

// The panel that a screen's available geometry leaves out, relative to the screen's origin,
// when exactly one edge of the screen is covered; nothing when no edge is covered.
// Qt rectangles, as QScreen gives them.
std::optional<TVRect> TaskbarRectFromScreen(const QRect& geometry, const QRect& available);

// Fills r with the part of the primary screen not covered by the taskbar, in global coordinates.
// Panels on more than one edge: the screen's available area. No screen (no GUI application):
// an empty rectangle.
void GetVisibleRect(TVRect& r);

// ---------------------------------------------------------------------------------------------
// Services

// Reports on (-1), stops (0) or starts (1) a systemd unit. Returns false when systemd is absent,
// the name is not a plain unit name, the unit is already in the asked state, the action is
// unknown or the systemctl call fails.
bool ServiceControl(const std::string& serviceName, std::int32_t action);

namespace vtcommon_detail {
// ServiceControl with the systemctl program given; an empty program means no systemd.
bool ServiceControlWith(const std::string& systemctl, const std::string& serviceName, std::int32_t action);
}  // namespace vtcommon_detail

// ---------------------------------------------------------------------------------------------
// Memory

// Keeps freed memory in the process for the next allocation instead of handing every large
// block back to the system at once. The program decodes one large picture after another (an
// import of many photos, the viewer); mapping fresh pages for each of them costs more than the
// decoding on some machines. When more than 128 MiB lie free at the end of the heap, that end
// still goes back to the system.
// Call once at start, before any thread runs.
void VKeepFreedMemory();
// While Hold is set, the end of the heap is not handed back however much lies free there, so
// that work that frees and takes the same large blocks again and again (pictures decoded one
// after another) keeps them; set back, the 128 MiB bound of VKeepFreedMemory holds again (what
// lies free meanwhile goes back at the next trim). Nothing changes in a program that did not
// call VKeepFreedMemory. Any thread.
void VHoldFreedMemory(bool Hold);

// ---------------------------------------------------------------------------------------------
// Command string: "command:name=value;name=value"

class TVCommandString {
 public:
  TVCommandString() = default;

  const std::string& GetCmdStr() const { return CmdStr_; }
  const std::string& GetCommand() const { return Command_; }

  // Sets the command string and splits it into command and parameters.
  void SetCmdStr(const std::string& text);
  // Sets the command, drops every parameter and rebuilds the command string.
  void SetCommand(const std::string& command);

  int GetCount() const { return static_cast<int>(Params_.size()); }
  // The value of the named parameter (names compare ignoring ASCII letter case); empty if absent.
  std::string GetParam(const std::string& name) const;
  // Replaces or appends the parameter, or removes it when value is empty; rebuilds the string.
  void SetParam(const std::string& name, const std::string& value);
  // The name part of parameter index (empty for an item without "="). Raises std::out_of_range
  // for an index outside 0..GetCount()-1.
  std::string GetName(int index) const;

  // Takes every byte from the stream's position to its end as the new command string.
  void LoadFromStream(std::istream& stream);
  // Writes the bytes of the command string, without length or terminator.
  void SaveToStream(std::ostream& stream) const;

 private:
  int IndexOfName(const std::string& name) const;
  void Rebuild();

  std::string CmdStr_;
  std::string Command_;
  std::vector<std::string> Params_;  // "name=value" items
};

// ---------------------------------------------------------------------------------------------
// Hidden message receiver

// A message for TVCustomApplication::WndFunc: the event delivered to the hidden receiver and the
// result of handling it.
struct TVMessage {
  QEvent* Event = nullptr;
  bool Result = false;
};

// Owns a hidden receiver object; every event sent or posted to Handle() reaches WndFunc on the
// receiver's thread. Needs a Qt application object for posted events.
class TVCustomApplication {
 public:
  TVCustomApplication();
  virtual ~TVCustomApplication();

  TVCustomApplication(const TVCustomApplication&) = delete;
  TVCustomApplication& operator=(const TVCustomApplication&) = delete;

  QObject* Handle() const;

  // Default: the receiver's default event handling.
  virtual void WndFunc(TVMessage& message);

 private:
  class Receiver;
  std::unique_ptr<Receiver> Window_;
};

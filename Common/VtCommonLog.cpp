// The process log file and named loggers.
#include "Common/VtCommon.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>

namespace {

constexpr char InvalidLoggerName[] = "Invalid logger file name!";

std::mutex& LoggerMutex() {
  static std::mutex m;
  return m;
}

TVLoggerFile*& LoggerInstance() {
  static TVLoggerFile* instance = nullptr;  // lives until the process ends
  return instance;
}

// "yy-MM-dd hh:mm:ss" of the current local time.
std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%y-%m-%d %H:%M:%S", &local);
  return std::string(buf, n);
}

std::string WithoutControls(std::string text) {
  for (char& c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return text;
}

// Reads the end of a regular file: the whole file when it holds at most `limit` bytes (atStart),
// else its last `limit` bytes and the byte before them. Opened without waiting, so
// that a named pipe or a device in the log's place never holds up the program; anything but a
// regular file is refused. A missing file gives an empty text.
bool ReadFileEnd(const std::string& fileName, std::size_t limit, std::string& text, bool& atStart) {
  text.clear();
  atStart = true;
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
  if (ok) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t want = size > limit ? std::uint64_t{limit} + 1 : size;
    const std::uint64_t from = size - want;
    atStart = size <= limit;
    text.resize(static_cast<std::size_t>(want));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;  // the file was cut meanwhile: what was read is all there is
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  return ok;
}

// The lines of text (ended by CR LF, CR or LF; a last piece without an end is a line too), of which
// only the last `keep` are returned. When the text does not begin at the file's start, its first
// byte is the one before the part that may be kept, and everything up to the first line end is a
// line cut by the read: it is left out.
std::deque<std::string_view> LastLines(std::string_view text, bool atStart, std::size_t keep) {
  std::deque<std::string_view> lines;
  std::size_t pos = 0;
  auto lineEnd = [&](std::size_t from) {
    const std::size_t end = text.find_first_of("\r\n", from);
    return end == std::string_view::npos ? text.size() : end;
  };
  auto skipEnd = [&](std::size_t end) {
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') return end + 2;
    return end + 1;
  };
  if (!atStart) pos = std::min(skipEnd(lineEnd(0)), text.size());
  while (pos < text.size()) {
    const std::size_t end = lineEnd(pos);
    lines.push_back(text.substr(pos, end - pos));
    if (lines.size() > keep) lines.pop_front();
    pos = skipEnd(end);
  }
  return lines;
}

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The process's file-creation mask, read without changing it (other threads may be creating files).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") == 0) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
      } catch (...) {
        break;
      }
    }
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Writes data to a private temporary file beside fileName and renames it over fileName, so that
// readers and a crash only ever see the old or the new file.
bool ReplaceFile(const std::string& fileName, const std::string& data) {
  std::string tmp = fileName + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  // A new log is made like any other file the program writes; an existing one keeps its mode.
  struct stat st {};
  mode_t mode = 0666 & ~CurrentUmask();
  if (::stat(fileName.c_str(), &st) == 0) mode = st.st_mode & 07777;
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), fileName.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

TVLoggerFile& TVLoggerFile::GetLogger(const std::string& fileName) {
  std::lock_guard lock(LoggerMutex());
  TVLoggerFile*& instance = LoggerInstance();
  if (!instance) {
    if (fileName.empty()) throw EVLoggerError(InvalidLoggerName);
    instance = new TVLoggerFile(fileName);
  }
  return *instance;
}

bool TVLoggerFile::WriteLine(const std::string& text) {
  std::string line = TimeStamp() + "  " + WithoutControls(text);
  std::lock_guard lock(LoggerMutex());
  std::string old;
  bool atStart = true;
  if (!ReadFileEnd(FileName_, MaxKeptBytes, old, atStart)) return false;
  std::string data;
  data.reserve(std::min(old.size(), MaxKeptBytes) + line.size() + 2 * MaxKeptLines + 2);
  for (std::string_view l : LastLines(old, atStart, MaxKeptLines)) {
    data += l;
    data += "\r\n";
  }
  data += line;
  data += "\r\n";
  return ReplaceFile(FileName_, data);
}

void VLoggerInit(const std::string& fileName) { TVLoggerFile::GetLogger(fileName); }

std::string VDefaultLogFileName(const std::string& programPath) {
  namespace fs = std::filesystem;
  fs::path program(programPath);
  fs::path logName = program.filename();
  logName.replace_extension(".log");
  fs::path folder = program.parent_path();
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK) == 0) return (program.parent_path() / logName).string();

  fs::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    state = fs::path(home && *home ? home : "/tmp") / ".local" / "state";
  }
  fs::path dir = state / "zorvale";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return (dir / logName).string();
}

bool TVLogger::WriteLog(std::int32_t /*level*/, const std::string& function, const std::string& message) noexcept {
  try {
    TVLoggerFile& file = TVLoggerFile::GetLogger(std::string());
    return file.WriteLine(Name_ + " \"" + function + "\" " + message);
  } catch (...) {
    return false;
  }
}

// The process log file and named loggers.
#include "Common/VtCommon.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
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

// The whole content of a regular file. Opened without waiting, so that a named pipe or a device
// in the log's place never holds up the program; anything but a regular file is refused.
bool ReadRegularFile(const std::string& fileName, std::string& text) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[1 << 16];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Reads the file's lines (ended by CR LF, CR or LF), keeping only the last `keep`. A missing file
// gives no lines; any other read error, or something that is not a regular file, gives false.
bool ReadLastLines(const std::string& fileName, std::size_t keep, std::deque<std::string>& lines) {
  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec)) return !ec;
  std::string text;
  if (!ReadRegularFile(fileName, text)) return false;
  std::istringstream in(text);
  auto add = [&](std::string line) {
    lines.push_back(std::move(line));
    if (lines.size() > keep) lines.pop_front();
  };
  std::string raw;
  while (std::getline(in, raw)) {
    // One LF-ended piece may hold several CR-ended lines; a CR right before the LF ends the line.
    std::size_t begin = 0;
    for (;;) {
      std::size_t cr = raw.find('\r', begin);
      if (cr == std::string::npos) {
        add(raw.substr(begin));
        break;
      }
      add(raw.substr(begin, cr - begin));
      begin = cr + 1;
      if (begin == raw.size()) break;
    }
  }
  return in.eof() && !in.bad();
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
  std::deque<std::string> lines;
  if (!ReadLastLines(FileName_, MaxKeptLines, lines)) return false;
  lines.push_back(std::move(line));
  std::string data;
  for (const std::string& l : lines) {
    data += l;
    data += "\r\n";
  }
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

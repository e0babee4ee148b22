#include "Common/VtCommon.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Every test of this process logs into the same file: the log file is named once per process.
const fs::path& Folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("zv_vtlog_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}
const std::string& LogName() {
  static const std::string name = (Folder() / "Zorvale.log").string();
  return name;
}

class Cleanup : public ::testing::Environment {
 public:
  void TearDown() override { fs::remove_all(Folder()); }
};
const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& name) {
  std::string text = ReadAll(name);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line not ended by CR LF";
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

void WriteOldLines(int count, const char* eol = "\r\n") {
  std::ofstream out(LogName(), std::ios::binary | std::ios::trunc);
  for (int k = 0; k < count; ++k) out << "old " << k << eol;
}

void EnsureInit() { VLoggerInit(LogName()); }

// Makes the log a sparse file: `hole` bytes that read as NULs (no line ends), then tail.
void WriteSparseLog(off_t hole, const std::string& tail) {
  const int fd = ::open(LogName().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, hole), 0);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), hole), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

std::string OldLines(int from, int to) {
  std::string text;
  for (int k = from; k < to; ++k) text += "old " + std::to_string(k) + "\r\n";
  return text;
}

}  // namespace

// Runs first: the log file is still unnamed in this process.
TEST(Logger, NamingTheLogFile) {
  TVLogger logger("PPropD");
  EXPECT_FALSE(logger.WriteLog(1, "ShowProp", "x")) << "writing before the file is named";
  EXPECT_FALSE(fs::exists(LogName()));
  EXPECT_THROW(TVLoggerFile::GetLogger(""), EVLoggerError);
  try {
    VLoggerInit("");
    FAIL() << "empty name accepted";
  } catch (const EVLoggerError& e) {
    EXPECT_STREQ(e.what(), "Invalid logger file name!");
  }

  VLoggerInit(LogName());
  VLoggerInit((Folder() / "other.log").string());
  EXPECT_EQ(TVLoggerFile::GetLogger("").FileName(), LogName());
  EXPECT_TRUE(logger.WriteLog(1, "ShowProp", "Access denied"));
  EXPECT_FALSE(fs::exists(Folder() / "other.log"));

  std::vector<std::string> lines = Lines(LogName());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d  PPropD "ShowProp" Access denied)")))
      << lines[0];
}

TEST(Logger, LineBreaksAndControlsBecomeBlanksAndLevelIsNotWritten) {
  EnsureInit();
  fs::remove(LogName());
  TVLogger logger("A\r\nB");
  ASSERT_TRUE(logger.WriteLog(1, "f\rg", std::string("one\r\ntwo\nthree\tfour\0five", 24)));
  ASSERT_TRUE(logger.WriteLog(7, "f\rg", std::string("one\r\ntwo\nthree\tfour\0five", 24)));
  std::vector<std::string> lines = Lines(LogName());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(17), "  A  B \"f g\" one  two three four five");
  EXPECT_EQ(lines[0].substr(17), lines[1].substr(17));
}

TEST(Logger, KeepsTheLastLinesOfTheOldFile) {
  EnsureInit();
  TVLogger logger("T");
  struct Case {
    int old;
    const char* eol;
    std::size_t after;
    int firstKept;
  } cases[] = {
      {1500, "\r\n", 1025, 476},  // the last 1024 old lines, then the new one
      {1024, "\r\n", 1025, 0},    // nothing to cut yet
      {1025, "\r\n", 1025, 1},    // the next write cuts one
      {1500, "\n", 1025, 476},    // other line ends are read as well
      {3, "\r", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old);
    WriteOldLines(c.old, c.eol);
    ASSERT_TRUE(logger.WriteLog(0, "f", "new"));
    std::vector<std::string> lines = Lines(LogName());
    ASSERT_EQ(lines.size(), c.after);
    EXPECT_EQ(lines.front(), "old " + std::to_string(c.firstKept));
    EXPECT_EQ(lines[lines.size() - 2], "old " + std::to_string(c.old - 1));
    EXPECT_NE(lines.back().find("T \"f\" new"), std::string::npos);
  }
}

// Only the end of a big log is read; whatever it holds, the log is cut back to its bound.
TEST(Logger, BigLogsAreCutToTheLinesOfTheirEnd) {
  EnsureInit();
  TVLogger logger("T");
  constexpr off_t big = off_t{256} << 20;
  const std::size_t bound = TVLoggerFile::MaxKeptBytes;
  struct Case {
    const char* what;
    off_t hole;
    std::string tail;
    std::size_t after;     // lines after the write, the new one included
    std::string firstKept;
  } cases[] = {
      {"no line end at all", big, "", 1, ""},
      {"lines after a long run without line ends", big, OldLines(0, 2000), 1025, "old 976"},
      {"a few lines after it", big, "\r\n" + OldLines(0, 3), 4, "old 0"},
      // Lines of about 2 KiB: 1024 of them would not fit the bound, so fewer are kept, all whole.
      {"long lines", big, [] {
         std::string t;
         for (int k = 0; k < 1100; ++k) t += "old " + std::to_string(k) + " " + std::string(2000, 'x') + "\r\n";
         return t;
       }(), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSparseLog(c.hole, c.tail);
    ASSERT_TRUE(logger.WriteLog(0, "f", "new"));
    EXPECT_LE(fs::file_size(LogName()), bound + TVLoggerFile::MaxKeptLines + 100);
    std::vector<std::string> lines = Lines(LogName());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("T \"f\" new"), std::string::npos);
    if (c.after > 0) {
      ASSERT_EQ(lines.size(), c.after);
      if (c.after > 1) {
        EXPECT_EQ(lines.front(), c.firstKept);
      }
    } else {
      // The kept lines are the last of the old file, in order and whole, and as many as fit.
      ASSERT_GT(lines.size(), 400u);
      const std::string last = "old 1099 " + std::string(2000, 'x');
      EXPECT_EQ(lines[lines.size() - 2], last);
      const int first = 1100 - static_cast<int>(lines.size() - 1);
      for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        ASSERT_EQ(lines[i], "old " + std::to_string(first + static_cast<int>(i)) + " " + std::string(2000, 'x'));
      EXPECT_GT(lines.size() * 2010, bound - 2010) << "as many lines as fit are kept";
    }
  }
}

// Where the read end of the file begins, a line that started before it is cut: it is left out,
// while a line that starts right there, or after a CR LF split by it, is whole and kept.
TEST(Logger, ALineBeganBeforeTheReadEndIsLeftOut) {
  EnsureInit();
  TVLogger logger("T");
  const std::size_t bound = TVLoggerFile::MaxKeptBytes;
  const std::string tail = "a\r\nb\r\n";
  struct Case {
    const char* what;
    std::string before;  // the bytes just before the last `bound` bytes of the file
    std::string start;   // the first bytes of those
    std::vector<std::string> kept;  // "P" stands for the padding line that fills the rest
  } cases[] = {
      {"CR LF before", "z\r\n", "", {"P", "a", "b"}},
      {"LF before", "z\n", "", {"P", "a", "b"}},
      {"CR before", "z\r", "", {"P", "a", "b"}},
      {"CR LF split", "z\r", "\n", {"P", "a", "b"}},
      {"an empty line at the start", "z\n", "\r\n", {"", "P", "a", "b"}},
      {"a line runs across", "z", "", {"a", "b"}},
      {"the whole file is read", "", "", {"P", "a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pad(bound - c.start.size() - tail.size() - 2, 'p');
    {
      std::ofstream out(LogName(), std::ios::binary | std::ios::trunc);
      out << c.before << c.start << pad << "\r\n" << tail;
    }
    ASSERT_TRUE(logger.WriteLog(0, "f", "new"));
    std::vector<std::string> lines = Lines(LogName());
    ASSERT_EQ(lines.size(), c.kept.size() + 1);
    for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(lines[i], c.kept[i] == "P" ? pad : c.kept[i]) << i;
  }
}

TEST(Logger, FileErrorsAreReportedNotThrownAndLeaveTheFileAlone) {
  EnsureInit();
  auto regularFiles = [] {
    int files = 0;
    for (auto& e : fs::directory_iterator(Folder())) files += e.is_regular_file();
    return files;
  };
  // Something that is not a readable file stands where the log should be.
  fs::remove(LogName());
  fs::create_directory(LogName());
  EXPECT_FALSE(TVLogger("T").WriteLog(0, "f", "new"));
  EXPECT_TRUE(fs::is_directory(LogName()));
  EXPECT_EQ(regularFiles(), 0);
  fs::remove(LogName());
  // A named pipe is refused at once, not waited on for a writer.
  ASSERT_EQ(::mkfifo(LogName().c_str(), 0600), 0);
  EXPECT_FALSE(TVLogger("T").WriteLog(0, "f", "new"));
  EXPECT_EQ(fs::status(LogName()).type(), fs::file_type::fifo);
  EXPECT_EQ(regularFiles(), 0);
  fs::remove(LogName());

  // A folder without write permission: the replacement file cannot be made (root can write).
  WriteOldLines(2);
  const std::string before = ReadAll(LogName());
  fs::permissions(Folder(), fs::perms::owner_write, fs::perm_options::remove);
  bool written = TVLogger("T").WriteLog(0, "f", "new");
  fs::permissions(Folder(), fs::perms::owner_write, fs::perm_options::add);
  if (::geteuid() != 0) {
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadAll(LogName()), before);
  }
  EXPECT_EQ(regularFiles(), 1) << "no temporary file is left behind";
}

TEST(Logger, NewLogFollowsTheUmaskAndAnOldOneKeepsItsMode) {
  EnsureInit();
  auto modeOf = [] {
    struct stat st {};
    EXPECT_EQ(::stat(LogName().c_str(), &st), 0);
    return st.st_mode & 0777;
  };
  const mode_t saved = ::umask(022);
  for (mode_t mask : {mode_t(077), mode_t(022), mode_t(002)}) {
    SCOPED_TRACE(mask);
    fs::remove(LogName());
    ::umask(mask);
    ASSERT_TRUE(TVLogger("T").WriteLog(0, "f", "new"));
    EXPECT_EQ(modeOf(), 0666 & ~mask);
  }
  ::chmod(LogName().c_str(), 0640);
  ::umask(077);
  ASSERT_TRUE(TVLogger("T").WriteLog(0, "f", "again"));
  EXPECT_EQ(modeOf(), 0640u);
  ::umask(saved);
}

TEST(Logger, DefaultLogFileName) {
  const fs::path programDir = Folder() / "bin";
  fs::create_directories(programDir);
  EXPECT_EQ(VDefaultLogFileName((programDir / "Zorvale").string()), (programDir / "Zorvale.log").string());
  EXPECT_EQ(VDefaultLogFileName((programDir / "tool.bin").string()), (programDir / "tool.log").string());

  // A folder the program cannot write to (here: one that does not exist) sends the log to the
  // per-user state folder.
  const fs::path state = Folder() / "state";
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  std::string name = VDefaultLogFileName((Folder() / "missing" / "Zorvale").string());
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(name, (state / "zorvale" / "Zorvale.log").string());
  EXPECT_TRUE(fs::is_directory(state / "zorvale"));
}

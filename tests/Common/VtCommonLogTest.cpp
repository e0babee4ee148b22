#include "Common/VtCommon.h"

#include <gtest/gtest.h>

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

/*
 * Checks VtCommon's desktop-geometry helpers, service control, command strings, hidden message
 * receiver and allocator settings. The visible-rect tests first run the pure arithmetic on a fixed
 * 1024 by 768 screen, and only then ask a real QGuiApplication, since GetVisibleRect needs one to
 * exist. Service control runs against a shell script written into a temporary folder. The script
 * appends each call's arguments to a file and answers from files that each case rewrites through
 * Unit. The remaining tests drive TVCommandString, TVCustomApplication and the heap functions
 * directly.
 */
#include "Common/VtCommon.h"
#include "tests/TempDir.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Each taskbar strip reaches 2 pixels past the screen edges. The cases show that the visible rect
// takes the taskbar's own extent along its edge and the screen size only on the far side: a bottom
// bar starting at 738 gives {-2, 0, 1026, 738}. A bar covering the whole screen leaves the whole
// screen, just as no bar does.
TEST(VisibleRect, TaskbarArithmetic) {
  struct Case {
    const char* where;
    std::optional<TVRect> taskbar;
    TVRect want;
  } cases[] = {
      {"bottom", TVRect{-2, 738, 1026, 770}, {-2, 0, 1026, 738}},
      {"left", TVRect{-2, -2, 60, 770}, {60, -2, 1024, 770}},
      {"right", TVRect{964, -2, 1026, 770}, {0, -2, 964, 770}},
      {"top", TVRect{-2, -2, 1026, 30}, {-2, 30, 1026, 768}},
      {"none", std::nullopt, {0, 0, 1024, 768}},
      {"whole screen", TVRect{0, 0, 1024, 768}, {0, 0, 1024, 768}},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleRectFromTaskbar(c.taskbar, 1024, 768), c.want) << c.where;
}

// The panel is the strip that the available geometry leaves uncovered. A 30-pixel gap at the top
// gives {0, 0, 1024, 30}, while gaps on two edges give no panel at all.
TEST(VisibleRect, PanelFromScreenGeometry) {
  const QRect screen(0, 0, 1024, 768);
  struct Case {
    const char* where;
    QRect available;
    std::optional<TVRect> panel;
  } cases[] = {
      {"bottom", QRect(0, 0, 1024, 738), TVRect{0, 738, 1024, 768}},
      {"left", QRect(60, 0, 964, 768), TVRect{0, 0, 60, 768}},
      {"right", QRect(0, 0, 964, 768), TVRect{964, 0, 1024, 768}},
      {"top", QRect(0, 30, 1024, 738), TVRect{0, 0, 1024, 30}},
      {"none", screen, std::nullopt},
      {"two edges", QRect(0, 30, 1024, 700), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::optional<TVRect> panel = TaskbarRectFromScreen(screen, c.available);
    EXPECT_EQ(panel, c.panel);
    // Feeding the found panel back through VisibleRectFromTaskbar must give the available geometry
    // again, as left, top, right and bottom with right = left + width.
    if (panel) {  // the visible part is what the desktop leaves free
      TVRect r = VisibleRectFromTaskbar(panel, 1024, 768);
      EXPECT_EQ(r, (TVRect{c.available.left(), c.available.top(), c.available.left() + c.available.width(),
                           c.available.top() + c.available.height()}));
    }
  }
  // A screen that does not start at the origin: the panel is relative to the screen.
  EXPECT_EQ(TaskbarRectFromScreen(QRect(1024, 0, 800, 600), QRect(1024, 0, 800, 570)), (TVRect{0, 570, 800, 600}));
}

// Without a QGuiApplication the rect is zeroed rather than left alone, which is why it starts from
// nonzero values.
TEST(VisibleRect, PrimaryScreen) {
  TVRect r{1, 2, 3, 4};
  GetVisibleRect(r);
  EXPECT_EQ(r, TVRect{}) << "no GUI application";

  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  // app must exist while primaryScreen() is read below.
  QGuiApplication app(argc, argv);
  GetVisibleRect(r);
  QRect a = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(r, (TVRect{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()}));
  EXPECT_GT(r.Right, r.Left);
}

// ---------------------------------------------------------------------------------------------
// Services, against a stand-in for systemctl that records its arguments.

namespace {

// The script prints LoadState and ActiveState from the files load and state for show, and for
// start and stop it exits with the number in rc. Each call is logged as its arguments joined by
// '|' plus a newline.
class FakeSystemctl : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = (dir_ / "systemctl").string();
    std::ofstream(program_) << "#!/bin/sh\n"
                               "d='" << dir_.string() << "'\n"
                               "printf '%s|' \"$@\" >> \"$d/calls\"; echo >> \"$d/calls\"\n"
                               "case \"$1\" in\n"
                               "  show) echo \"LoadState=$(cat \"$d/load\")\"; echo \"ActiveState=$(cat \"$d/state\")\";;\n"
                               "  start|stop) exit $(cat \"$d/rc\");;\n"
                               "esac\n";
    // Setting owner_all makes the script executable; without it every call would fail like a
    // system without systemd.
    fs::permissions(program_, fs::perms::owner_all);
  }

  // Rewrites the three answer files and deletes the call log, so Calls() holds only what the next
  // call produced.
  void Unit(const std::string& load, const std::string& state, int rc = 0) {
    std::ofstream(dir_ / "load") << load;
    std::ofstream(dir_ / "state") << state;
    std::ofstream(dir_ / "rc") << rc;
    fs::remove(dir_ / "calls");
  }
  std::string Calls() {
    std::ifstream in(dir_ / "calls");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TTempDir tmp_;
  // dir_ binds to tmp_'s path, so tmp_ must stay declared above it: members are built in
  // declaration order.
  const fs::path& dir_ = tmp_.Path();
  std::string program_;
};

}  // namespace

// Action -1 only queries, 1 starts and 0 stops, and each of these calls show first. Starting an
// active unit or stopping an inactive one returns false with no second call. A start that exits 1
// returns false. Action 2 makes no call at all, marked by "-". For example, loaded and inactive
// with action 1 gives show, then start with --no-block, and true.
TEST_F(FakeSystemctl, QueriesStartsAndStops) {
  const std::string show = "show|--property=LoadState|--property=ActiveState|--|cups.service|\n";
  struct Case {
    const char* load;
    const char* state;
    int action;
    int rc;
    bool want;
    std::string second;  // the call after "show", if any
  } cases[] = {
      {"loaded", "active", -1, 0, true, ""},
      {"loaded", "inactive", -1, 0, false, ""},
      {"loaded", "active", 1, 0, false, ""},  // already running: nothing started
      {"loaded", "inactive", 1, 0, true, "start|--no-block|--no-ask-password|--|cups.service|\n"},
      {"loaded", "failed", 1, 1, false, "start|--no-block|--no-ask-password|--|cups.service|\n"},
      {"loaded", "active", 0, 0, true, "stop|--no-block|--no-ask-password|--|cups.service|\n"},
      {"loaded", "inactive", 0, 0, false, ""},
      {"not-found", "inactive", 1, 0, false, ""},
      {"loaded", "active", 2, 0, false, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " action " + std::to_string(c.action));
    Unit(c.load, c.state, c.rc);
    EXPECT_EQ(vtcommon_detail::ServiceControlWith(program_, "cups.service", c.action), c.want);
    EXPECT_EQ(Calls(), c.second == "-" ? "" : show + c.second);
  }
}

// None of these names reaches the script, so the call log stays empty. An empty program path
// stands for a system without systemd, and an '@' in a unit name is allowed.
TEST_F(FakeSystemctl, RefusesNamesThatAreNotPlainUnitNames) {
  Unit("loaded", "active");
  for (const char* name : {"", "-H", "--host=x", "a b", "../etc", "a;b", "a\nb", "$(id)"}) {
    EXPECT_FALSE(vtcommon_detail::ServiceControlWith(program_, name, -1)) << name;
  }
  EXPECT_EQ(Calls(), "");
  EXPECT_FALSE(vtcommon_detail::ServiceControlWith("", "cups.service", -1)) << "no systemd";
  EXPECT_TRUE(vtcommon_detail::ServiceControlWith(program_, "getty@tty1.service", -1));
}

// ---------------------------------------------------------------------------------------------
// Command strings

TEST(CommandString, SplitsAndRebuilds) {
  TVCommandString c;
  c.SetCmdStr("play:file=a.txt;Repeat=2");
  EXPECT_EQ(c.GetCommand(), "play");
  ASSERT_EQ(c.GetCount(), 2);
  // Parameter lookup ignores case, while GetName returns the spelling as parsed.
  EXPECT_EQ(c.GetParam("FILE"), "a.txt");
  EXPECT_EQ(c.GetParam("repeat"), "2");
  EXPECT_EQ(c.GetParam("missing"), "");
  EXPECT_EQ(c.GetName(1), "Repeat");
  EXPECT_THROW(c.GetName(2), std::out_of_range);

  // SetParam on an existing name replaces that item in place, with the new spelling, so "Repeat"
  // becomes "repeat". A value holding a blank, semicolon or quote makes the whole item quoted,
  // with inner quotes doubled.
  c.SetParam("repeat", "3");
  c.SetParam("title", "two words; \"quoted\"");
  EXPECT_EQ(c.GetCmdStr(), "play:file=a.txt;repeat=3;\"title=two words; \"\"quoted\"\"\"");
  TVCommandString back;
  back.SetCmdStr(c.GetCmdStr());
  EXPECT_EQ(back.GetParam("title"), "two words; \"quoted\"");

  // An empty value keeps the item, so the count stays 2.
  c.SetParam("FILE", "");
  EXPECT_EQ(c.GetCount(), 2);
  EXPECT_EQ(c.GetParam("file"), "");

  // SetCommand drops every parameter, but the text keeps its colon. A string parsed without a
  // colon is rebuilt without one until a parameter is added.
  c.SetCommand("stop");
  EXPECT_EQ(c.GetCount(), 0);
  EXPECT_EQ(c.GetCmdStr(), "stop:");

  c.SetCmdStr("plain");
  EXPECT_EQ(c.GetCommand(), "plain");
  EXPECT_EQ(c.GetCount(), 0);
  EXPECT_EQ(c.GetCmdStr(), "plain");
  c.SetParam("x", "1");
  EXPECT_EQ(c.GetCmdStr(), "plain:x=1");

  // This gives four items: "a=1", "b=2", "=3" and "noequals"; the item without '=' has an empty
  // name.
  c.SetCmdStr("go:a=1 b=2;=3;noequals");  // a blank ends an item
  EXPECT_EQ(c.GetCount(), 4);
  EXPECT_EQ(c.GetParam("b"), "2");
  EXPECT_EQ(c.GetName(3), "");
}

// SaveToStream writes at the put position with no terminator, and LoadFromStream reads from the
// get position, so seekg(4) skips "skip".
TEST(CommandString, Streams) {
  TVCommandString c;
  c.SetCommand("open");
  c.SetParam("file", "a b.zvf");
  std::stringstream s;
  s << "skip";
  c.SaveToStream(s);
  EXPECT_EQ(s.str(), "skipopen:\"file=a b.zvf\"");
  s.seekg(4);
  TVCommandString back;
  back.LoadFromStream(s);
  EXPECT_EQ(back.GetCmdStr(), c.GetCmdStr());
  EXPECT_EQ(back.GetParam("file"), "a b.zvf");
}

// ---------------------------------------------------------------------------------------------
// Hidden message receiver

namespace {
// Counts only user event 7 and marks it handled; every other event goes on to the base class.
class Counting : public TVCustomApplication {
 public:
  int Custom = 0;
  void WndFunc(TVMessage& m) override {
    if (m.Event->type() == QEvent::User + 7) {
      ++Custom;
      m.Result = true;
      return;
    }
    TVCustomApplication::WndFunc(m);
  }
};
}  // namespace

TEST(CustomApplication, PostedEventsReachWndFunc) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  Counting receiver;
  // sendPostedEvents delivers both events at once, and only the User+8 one must stay uncounted.
  QCoreApplication::postEvent(receiver.Handle(), new QEvent(QEvent::Type(QEvent::User + 7)));
  QCoreApplication::postEvent(receiver.Handle(), new QEvent(QEvent::Type(QEvent::User + 8)));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(receiver.Custom, 1);
}

// With the program's allocator (VKeepFreedMemory), a large block freed at the end of the heap
// goes back to the system at once, and stays with the program while freed memory is held.
TEST(FreedMemory, AHeldHeapKeepsItsEnd) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps memory its own way";
#else
  // Each pass mallocs 256 MiB and compares the main arena after free. Without holding it shrinks
  // below before plus the block; with holding it stays at least that large.
  VKeepFreedMemory();
  constexpr std::size_t kBlock = 256u << 20;
  for (const bool hold : {false, true}) {
    VHoldFreedMemory(hold);
    const std::size_t before = mallinfo2().arena;
    void* block = std::malloc(kBlock);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(mallinfo2().arena, before + kBlock);
    std::free(block);
    if (hold)
      EXPECT_GE(mallinfo2().arena, before + kBlock) << "held";
    else
      EXPECT_LT(mallinfo2().arena, before + kBlock) << "handed back";
  }
  // Once the hold is dropped, malloc_trim(0) must give the held end of the heap back.
  VHoldFreedMemory(false);
  malloc_trim(0);
  EXPECT_LT(mallinfo2().arena, kBlock);
#endif
}

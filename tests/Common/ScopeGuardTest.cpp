// Scope guards: when the cleanup runs, and which error the caller gets when it fails.
#include "Common/ScopeGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Leaves a scope guarded by Guard, by an exception when fail; the cleanup counts its runs and
// throws "cleanup" when cleanupFails. Returns the message that reached the caller ("" for none).
template <template <class> class Guard>
std::string Leave(bool fail, bool cleanupFails, int& runs) {
  try {
    const Guard guard([&] {
      ++runs;
      if (cleanupFails) throw std::runtime_error("cleanup");
    });
    if (fail) throw std::runtime_error("work");
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace

TEST(ScopeGuard, RunsAsTheScopeIsLeftAndNeverHidesTheFirstError) {
  struct TCase {
    bool Fail, CleanupFails;
    int Runs;
    const char* Reaches;
  };
  // TScopeGuard: on every way out; a failing cleanup is the caller's error only on a normal exit.
  for (const TCase& c : {TCase{false, false, 1, ""}, TCase{true, false, 1, "work"}, TCase{false, true, 1, "cleanup"},
                         TCase{true, true, 1, "work"}}) {
    int runs = 0;
    EXPECT_EQ(Leave<TScopeGuard>(c.Fail, c.CleanupFails, runs), c.Reaches) << c.Fail << c.CleanupFails;
    EXPECT_EQ(runs, c.Runs);
  }
  // TUndoOnFailure: only on the way out by an exception, whose error always goes on.
  for (const TCase& c : {TCase{false, false, 0, ""}, TCase{true, false, 1, "work"}, TCase{false, true, 0, ""},
                         TCase{true, true, 1, "work"}}) {
    int runs = 0;
    EXPECT_EQ(Leave<TUndoOnFailure>(c.Fail, c.CleanupFails, runs), c.Reaches) << c.Fail << c.CleanupFails;
    EXPECT_EQ(runs, c.Runs);
  }
}

TEST(ScopeGuard, ADismissedGuardDoesNothing) {
  int runs = 0;
  {
    TScopeGuard guard([&] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 0);
}

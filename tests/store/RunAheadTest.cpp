// Results made ahead on worker threads and taken in order on the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/VDSStream.h"

// Each case runs RunAhead once: make counts its calls per index and the peak of results started
// but not yet taken, while take checks its thread, its error and its order.
TEST(RunAhead, TakesInOrderOnTheCallerWithinTheBoundsAndPassesEachErrorToItsResult) {
  struct TCase {
    unsigned Workers;
    std::size_t Count, Ahead;
    std::uint64_t Budget;
  } cases[] = {{0, 20, 4, 1000}, {1, 20, 2, 1000}, {4, 200, 8, 1u << 30}, {8, 200, 3, 1u << 30}, {4, 100, 8, 25}, {3, 1, 2, 0}};
  for (const TCase& c : cases) {
    const auto caller = std::this_thread::get_id();
    std::mutex lock;
    std::size_t outstanding = 0, most = 0;  // started and not yet taken
    std::vector<int> made(c.Count, 0);
    std::vector<std::size_t> taken;
    RunAhead(
        c.Workers, c.Count, c.Ahead, c.Budget,
        [&](std::size_t i) -> std::uint64_t {
          {
            std::lock_guard<std::mutex> hold(lock);
            ++made[i];
            // Counted before the throw below, so a failed result also holds a place until it is
            // taken.
            most = std::max(most, ++outstanding);
          }
          // Indices 3, 10, 17 and so on fail; with Count 20 that is three errors, and each must
          // come back at its own take.
          if (i % 7 == 3) throw std::runtime_error("bad " + std::to_string(i));
          return 10;
        },
        [&](std::size_t i, std::exception_ptr Error) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          if (i % 7 == 3) {
            ASSERT_TRUE(Error);
            try {
              std::rethrow_exception(Error);
            } catch (const std::runtime_error& e) {
              EXPECT_EQ(std::string(e.what()), "bad " + std::to_string(i));
            }
          } else {
            EXPECT_FALSE(Error);
          }
          // taken is touched only on the calling thread and needs no lock; outstanding is shared
          // with the workers, so it does.
          taken.push_back(i);
          std::lock_guard<std::mutex> hold(lock);
          --outstanding;
        });
    ASSERT_EQ(taken.size(), c.Count);
    for (std::size_t i = 0; i < c.Count; ++i) {
      EXPECT_EQ(taken[i], i);
      EXPECT_EQ(made[i], 1) << "each result is made once";
    }
    // The peak of started but untaken results must stay within the window Ahead.
    EXPECT_LE(most, std::max<std::size_t>(c.Ahead, 1)) << c.Workers << " workers";
  }
}

TEST(RunAhead, AFailingTakeStopsTheRunAndIsPassedOn) {
  std::atomic<std::size_t> made{0};
  std::vector<std::size_t> taken;
  try {
    RunAhead(
        4, 1000, 8, 1u << 30,
        [&](std::size_t) -> std::uint64_t {
          ++made;
          return 1;
        },
        [&](std::size_t i, std::exception_ptr) {
          // Indices 0 to 9 are taken, then the throw at 10 must come out of RunAhead itself.
          if (i == 10) throw std::logic_error("stop here");
          taken.push_back(i);
        });
    FAIL() << "the error of Take was lost";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "stop here");
  }
  EXPECT_EQ(taken.size(), 10u);
  // Up to index 10 plus a window of 8 ahead, so 18 makes at most.
  EXPECT_LE(made.load(), 10u + 8u) << "nothing is made past the window once the run stops";
}

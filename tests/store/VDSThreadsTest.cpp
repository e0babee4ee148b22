// Results made ahead on worker threads and taken in order on the calling thread; how many
// threads each threaded path gets.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store/Datacrypt.h"
#include "store/VDSCommon.h"
#include "store/VDSInflate.h"
#include "store/VDSThreads.h"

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
            most = std::max(most, ++outstanding);
          }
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
          taken.push_back(i);
          std::lock_guard<std::mutex> hold(lock);
          --outstanding;
        });
    ASSERT_EQ(taken.size(), c.Count);
    for (std::size_t i = 0; i < c.Count; ++i) {
      EXPECT_EQ(taken[i], i);
      EXPECT_EQ(made[i], 1) << "each result is made once";
    }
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
          if (i == 10) throw std::logic_error("stop here");
          taken.push_back(i);
        });
    FAIL() << "the error of Take was lost";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "stop here");
  }
  EXPECT_EQ(taken.size(), 10u);
  EXPECT_LE(made.load(), 10u + 8u) << "nothing is made past the window once the run stops";
}

// The calling thread limited to the first Cores of the cores it may run on (as taskset does to a
// process), for as long as the object lives.
class TCoresLimit {
 public:
  explicit TCoresLimit(unsigned Cores) {
    sched_getaffinity(0, sizeof FOld, &FOld);
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned n = 0;
    for (int c = 0; c < CPU_SETSIZE && n < Cores; ++c)
      if (CPU_ISSET(c, &FOld)) {
        CPU_SET(c, &set);
        ++n;
      }
    FApplied = n == Cores && sched_setaffinity(0, sizeof set, &set) == 0;
  }
  ~TCoresLimit() { sched_setaffinity(0, sizeof FOld, &FOld); }
  bool Applied() const { return FApplied; }

 private:
  cpu_set_t FOld;
  bool FApplied = false;
};

TEST(WorkerThreads, EveryPathFollowsTheCoresTheProcessMayRunOn) {
  constexpr std::size_t kLarge = 64u << 20;
  struct TCase {
    unsigned Cores;
    unsigned Any, AtLeast4, ThreeQuartersOfAtLeast4, CappedAt3;  // WorkerThreads
    unsigned Tea, DeflatePieces, Inflate;                        // the paths, for kLarge bytes
  } cases[] = {
      {1, 1, 1, 1, 1, 1, 1, 1},
      {2, 2, 1, 1, 2, 2, 1, 1},  // too few cores for deflate pieces and the parallel inflate
      {3, 3, 1, 1, 3, 3, 1, 1},
      {4, 4, 4, 3, 3, 4, 12, 3},
      {8, 8, 8, 6, 3, 8, 24, 6},
  };
  for (const TCase& c : cases) {
    TCoresLimit limit(c.Cores);
    if (!limit.Applied()) continue;  // the machine has fewer cores
    SCOPED_TRACE(std::to_string(c.Cores) + " cores");
    EXPECT_EQ(UsableCores(), c.Cores);
    EXPECT_EQ(WorkerThreads(8), c.Any);
    EXPECT_EQ(WorkerThreads(8, 4), c.AtLeast4);
    EXPECT_EQ(WorkerThreads(8, 4, TCoreShare::ThreeQuarters), c.ThreeQuartersOfAtLeast4);
    EXPECT_EQ(WorkerThreads(3), c.CappedAt3);
    EXPECT_EQ(TeaThreads(kLarge), c.Tea);
    EXPECT_EQ(DeflatePieces(kLarge), c.DeflatePieces);
    EXPECT_EQ(InflateThreads(kLarge), c.Inflate);
  }
  // Small payloads stay on one thread whatever the cores.
  EXPECT_EQ(TeaThreads(4096), 1u);
  EXPECT_EQ(DeflatePieces(4096), 1u);
  EXPECT_EQ(InflateThreads(4096), 1u);
}

// Stop drops the jobs not started, refuses new ones and waits for the running one: not past its
// limit while that job is held (the job is then left running, and the destructor waits for it),
// and to the end once it is let go. The cancel flag a thread asks is the innermost scope's.
TEST(BackgroundJobs, StopDropsWhatWaitsAndWaitsForWhatRunsUpToItsLimit) {
  std::mutex lock;
  std::condition_variable changed;
  bool started = false, open = false;
  std::atomic<int> ran{0};
  {
    TBackgroundJobs jobs(1);
    jobs.Post([&] {
      std::unique_lock<std::mutex> hold(lock);
      started = true;
      changed.notify_all();
      changed.wait(hold, [&] { return open; });
      ++ran;
    });
    jobs.Post([&] { ++ran; });
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return started; });
    }
    EXPECT_FALSE(jobs.Stop(std::chrono::milliseconds(1)));  // held: it cannot have ended
    jobs.Post([&] { ++ran; });
    {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
    }
    changed.notify_all();
    EXPECT_TRUE(jobs.Stop(std::chrono::minutes(5)));
    EXPECT_EQ(ran, 1);
  }
  EXPECT_EQ(ran, 1);

  std::atomic<bool> outer{false}, inner{true};
  EXPECT_FALSE(WorkCancelled());
  {
    const TCancelScope a(&outer);
    EXPECT_FALSE(WorkCancelled());
    {
      const TCancelScope b(&inner);
      EXPECT_TRUE(WorkCancelled());
    }
    outer = true;
    EXPECT_TRUE(WorkCancelled());
  }
  EXPECT_FALSE(WorkCancelled());
}

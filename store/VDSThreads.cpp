/*
 * Runs work on several threads at once and decides how many threads to use. RunOnThreads is the
 * base: it runs index 0 on the caller and the rest on new threads, joins them all and rethrows the
 * first exception; RunJobs and RunAhead are built on it. In RunAhead, a taker on the calling
 * thread and the workers share one mutex and condition variable, so results are taken in order
 * while Ahead and Budget limit how far making gets ahead. TCancelScope keeps a per-thread chain of
 * cancel flags, and TBackgroundJobs feeds a queue to threads it starts only when needed, counting
 * idle and running threads under FLock.
 */
#include "store/VDSThreads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

void RunOnThreads(unsigned Count, const std::function<void(unsigned)>& Work) {
  std::mutex lock;
  std::exception_ptr error;
  auto guarded = [&](unsigned i) {
    try {
      Work(i);
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!error) error = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  // Guards against unsigned underflow: a Count of 0 reserves nothing instead of wrapping around.
  threads.reserve(Count > 0 ? Count - 1 : 0);
  for (unsigned i = 1; i < Count; ++i) {
    try {
      threads.emplace_back(guarded, i);
    } catch (const std::system_error&) {
      // When a thread cannot be created, index i runs here on the caller at once, before index 0,
      // so all the work still runs, only with less parallelism.
      guarded(i);
    }
  }
  if (Count > 0) guarded(0);
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

void RunJobs(unsigned Workers, unsigned Jobs, const std::function<void(unsigned)>& Job) {
  std::atomic<unsigned> next{0};
  RunOnThreads(std::min(Workers, Jobs), [&](unsigned) {
    // Each thread claims the next job index from the shared counter until it passes Jobs. With 3
    // threads and 10 jobs, the indices 0 to 9 go to whichever thread is free first.
    for (unsigned j; (j = next.fetch_add(1)) < Jobs;) Job(j);
  });
}

unsigned UsableCores() {
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(cores, 1u);
}

unsigned WorkerThreads(unsigned Max, unsigned MinCores, TCoreShare Share) {
  const unsigned cores = UsableCores();
  if (cores < MinCores) return 1;
  // A quarter is rounded down and left free: 4 cores give 3, 8 give 6, 3 give 3.
  const unsigned mine = Share == TCoreShare::ThreeQuarters ? cores - cores / 4 : cores;
  return std::clamp(mine, 1u, std::max(Max, 1u));
}

void RunAhead(unsigned Workers, std::size_t Count, std::size_t Ahead, std::uint64_t Budget,
              const std::function<std::uint64_t(std::size_t)>& Make,
              const std::function<void(std::size_t, std::exception_ptr)>& Take) {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;   // the next result to start making
  std::size_t taken = 0;  // results taken so far
  std::uint64_t held = 0; // bytes of results made and not yet taken
  bool stop = false;
  std::vector<char> done(Count, 0);
  std::vector<std::exception_ptr> errors(Count);
  std::vector<std::uint64_t> sizes(Count, 0);
  const std::thread::id caller = std::this_thread::get_id();
  if (Ahead == 0) Ahead = 1;

  auto make = [&](std::size_t i) {
    std::uint64_t size = 0;
    std::exception_ptr error;
    try {
      size = Make(i);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      done[i] = 1;
      // Moved: an error is let go on the calling thread once taken, never here after the hand-over
      // (its reference count lives in the C++ runtime, where ThreadSanitizer cannot see it).
      errors[i] = std::move(error);
      sizes[i] = size;
      held += size;
    }
    changed.notify_all();
  };
  auto worker = [&] {
    // A worker that got no thread of its own leaves its share to the calling thread.
    if (std::this_thread::get_id() == caller) return;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] {
          // With Ahead 4, taken 2 and next 6, workers wait. The next == taken case lets the result
          // due next start even when it is larger than Budget.
          return stop || next >= Count || (next - taken < Ahead && (held <= Budget || next == taken));
        });
        if (stop || next >= Count) return;
        i = next++;
      }
      make(i);
    }
  };
  auto taker = [&] {
    // Sets stop on every exit, including an exception from Take, so that waiting workers return
    // and can be joined.
    struct TStop {
      std::mutex& Lock;
      std::condition_variable& Changed;
      bool& Stop;
      ~TStop() {
        {
          std::lock_guard<std::mutex> hold(Lock);
          Stop = true;
        }
        Changed.notify_all();
      }
    } stopper{lock, changed, stop};
    for (std::size_t i = 0; i < Count; ++i) {
      bool mine = false;
      std::exception_ptr error;
      {
        std::unique_lock<std::mutex> hold(lock);
        // If no worker has claimed result i yet, the taker claims and makes it itself rather than
        // waiting.
        if (next == i) {
          ++next;
          mine = true;
        } else {
          changed.wait(hold, [&] { return done[i] != 0; });
          error = errors[i];
        }
      }
      if (mine) {
        make(i);
        std::lock_guard<std::mutex> hold(lock);
        error = errors[i];
      }
      Take(i, error);
      {
        std::lock_guard<std::mutex> hold(lock);
        errors[i] = nullptr;
        taken = i + 1;
        held -= sizes[i];
      }
      changed.notify_all();
    }
  };
  if (Workers == 0 || Count <= 1) {
    next = Count;  // nothing for workers: the calling thread makes each result itself
    for (std::size_t i = 0; i < Count; ++i) {
      std::exception_ptr error;
      try {
        Make(i);
      } catch (...) {
        error = std::current_exception();
      }
      Take(i, error);
    }
    return;
  }
  // Thread 0 (the caller) is the taker, and threads 1 to Workers are makers.
  RunOnThreads(Workers + 1, [&](unsigned w) {
    if (w == 0)
      taker();
    else
      worker();
  });
}

namespace {
thread_local const std::atomic<bool>* CancelFlag = nullptr;
}  // namespace

// Scopes nest on one thread, and each destructor restores the flag that was in force before it.
TCancelScope::TCancelScope(const std::atomic<bool>* Flag) noexcept : FOuter(CancelFlag) { CancelFlag = Flag; }

TCancelScope::~TCancelScope() { CancelFlag = FOuter; }

bool WorkCancelled() noexcept { return CancelFlag && CancelFlag->load(std::memory_order_relaxed); }

TBackgroundJobs::TBackgroundJobs(unsigned Workers) : FWorkers(std::max(Workers, 1u)) {}

TBackgroundJobs::~TBackgroundJobs() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(FLock);
    FStop = true;
    // Threads are swapped out under the lock but joined outside it, because running jobs must lock
    // FLock again to finish.
    FJobs.clear();
    threads.swap(FThreads);
  }
  FChanged.notify_all();
  for (std::thread& t : threads) t.join();
}

bool TBackgroundJobs::Stop(std::chrono::milliseconds Limit) {
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> hold(FLock);
    FStop = true;
    FJobs.clear();
    FChanged.notify_all();
    if (!FChanged.wait_for(hold, Limit, [&] { return FRunning == 0; })) return false;
    threads.swap(FThreads);
  }
  for (std::thread& t : threads) t.join();
  return true;
}

void TBackgroundJobs::Post(std::function<void()> Job) {
  std::function<void()> here;
  {
    std::lock_guard<std::mutex> hold(FLock);
    if (FStop) return;
    FJobs.push_back(std::move(Job));
    // A thread starts only when queued jobs outnumber idle threads and the cap allows it: with 1
    // idle thread and 2 jobs, one more thread starts.
    if (FIdle < FJobs.size() && FThreads.size() < FWorkers) {
      try {
        FThreads.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // If some threads already exist, the job stays queued for them.
        if (FThreads.empty()) {
          // No thread at all: the job runs here.
          here = std::move(FJobs.back());
          FJobs.pop_back();
        }
      }
    }
  }
  FChanged.notify_one();
  if (here) {
    try {
      here();
    } catch (...) {
    }
  }
}

void TBackgroundJobs::Work() {
  std::unique_lock<std::mutex> hold(FLock);
  for (;;) {
    ++FIdle;
    FChanged.wait(hold, [&] { return FStop || !FJobs.empty(); });
    --FIdle;
    if (FStop) return;
    std::function<void()> job = std::move(FJobs.front());
    FJobs.pop_front();
    // The count rises before the lock is released, so Stop sees this job as running.
    ++FRunning;
    hold.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // what the job holds goes before the next one is waited for
    hold.lock();
    --FRunning;
    if (FStop) FChanged.notify_all();  // Stop waits for the last running job
  }
}

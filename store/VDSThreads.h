// Worker threads of the store: running work on several threads at once, taking the results of
// threads in order, and how many threads a threaded path gets. No Qt types, so that the store
// runs headless.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs Work(0) to Work(Count - 1) at the same time: Work(0) on the calling thread, the others on
// threads of their own (on the calling thread as well when no thread can be had). Returns when
// all are done and passes on the first exception met.
void RunOnThreads(unsigned Count, const std::function<void(unsigned)>& Work);
// Runs Job(0) to Job(Jobs - 1) on up to Workers threads (as RunOnThreads), each taking the next
// job when done with one, so that a thread the system holds back delays only its current job.
void RunJobs(unsigned Workers, unsigned Jobs, const std::function<void(unsigned)>& Job);

// How many threads a threaded path gets; every path of the store asks here. The count starts
// from the cores the process may run on (its affinity mask: a process limited to two cores gets
// no more than two threads, however many the machine has). A path whose slowest thread sets the
// pace on a machine with other work takes three quarters of them (TCoreShare::ThreeQuarters, a
// quarter rounded down left free: 4 cores give 3, 8 give 6). Fewer cores than MinCores give 1:
// such a path wins only with enough cores and stays on one thread below that (the 2-core case).
// The result is at least 1 and at most Max, the path's own cap. The paths and their figures:
// TEA (TeaThreads) cap 8; deflate pieces (DeflatePieces) cap 8, at least 4 cores; the parallel
// inflate (InflateThreads) cap 8, at least 4 cores, three quarters; password changes cap 8, the
// calling thread counted; the import's read-ahead cap 8, used from 2 threads on; thumbnails drawn
// from pictures in the background cap 4, three quarters.
enum class TCoreShare { All, ThreeQuarters };
unsigned WorkerThreads(unsigned Max, unsigned MinCores = 1, TCoreShare Share = TCoreShare::All);
// The cores the process may run on (at least 1).
unsigned UsableCores();
// Makes results ahead on worker threads and takes them in order on the calling thread.
// Make(i) runs on one of up to Workers threads of its own, for i = 0 .. Count - 1 started in
// order, and returns how many bytes its result holds. Take(i, Error) runs on the calling thread
// for every i in order once Make(i) is done; Error is what Make(i) raised, else null. No new Make
// starts while Ahead results are being made or waiting to be taken, or while the waiting ones
// hold more than Budget bytes (the next one to be taken always may start). When no worker has
// started Make(i) by the time Take(i) is due, the calling thread makes it itself; with Workers
// 0 it makes all. An exception from Take ends the run: no further Make starts, the workers are
// waited for and the exception is passed on.
void RunAhead(unsigned Workers, std::size_t Count, std::size_t Ahead, std::uint64_t Budget,
              const std::function<std::uint64_t(std::size_t)>& Make,
              const std::function<void(std::size_t, std::exception_ptr)>& Take);

// Work that a thread may be told to give up. A decoder that can stop between rows or passes asks
// WorkCancelled there and raises EWorkCancelled (or fails) when it is set. The flag asked is the
// one of the innermost TCancelScope open on the calling thread; none (never cancelled) outside.
class TCancelScope {
 public:
  explicit TCancelScope(const std::atomic<bool>* Flag) noexcept;
  ~TCancelScope();
  TCancelScope(const TCancelScope&) = delete;
  TCancelScope& operator=(const TCancelScope&) = delete;

 private:
  const std::atomic<bool>* FOuter;
};
bool WorkCancelled() noexcept;
class EWorkCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Work cancelled"; }
};

// Jobs run in the background, in the order posted, on up to Workers threads of the object's own,
// started as jobs come (none while nothing was posted). A job must not raise; one that does is
// ended there. The destructor drops the jobs not started and waits for those running. When not
// even one thread can be had, Post runs the job itself.
class TBackgroundJobs {
 public:
  explicit TBackgroundJobs(unsigned Workers);
  ~TBackgroundJobs();
  TBackgroundJobs(const TBackgroundJobs&) = delete;
  TBackgroundJobs& operator=(const TBackgroundJobs&) = delete;
  void Post(std::function<void()> Job);
  // Drops the jobs not started, takes no more (a job posted afterwards is dropped) and waits up
  // to Limit for those running. True when none runs any more: every thread has then been
  // joined. False when some still ran at the limit: they are left running (the destructor still
  // waits for them).
  bool Stop(std::chrono::milliseconds Limit);

 private:
  void Work();

  const unsigned FWorkers;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FJobs;
  std::vector<std::thread> FThreads;
  unsigned FIdle = 0;     // threads waiting for a job
  unsigned FRunning = 0;  // jobs under way
  bool FStop = false;
};

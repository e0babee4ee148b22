// Keeps a test from hanging on a named pipe: code that should refuse a pipe without waiting runs
// while a watch is kept. Should it still be running after a generous bound (it waits in an open
// of a pipe for the other end), the watch opens the pipes' other ends, which lets such an open
// return, and Stop reports it, so that the test fails instead of blocking for ever.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Makes a named pipe; true when it was made.
inline bool MakeFifo(const std::string& Name, mode_t Mode = 0644) {
  return ::mkfifo(Name.c_str(), Mode) == 0 && ::chmod(Name.c_str(), Mode) == 0;
}

class TFifoWatch {
 public:
  explicit TFifoWatch(std::vector<std::string> Fifos, std::chrono::seconds Bound = std::chrono::seconds(30))
      : FFifos(std::move(Fifos)), FThread([this, Bound] { Watch(Bound); }) {}
  ~TFifoWatch() { Stop(); }
  TFifoWatch(const TFifoWatch&) = delete;
  TFifoWatch& operator=(const TFifoWatch&) = delete;

  // Ends the watch; true when the bound passed and the pipes had to be opened from this side.
  bool Stop() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FDone = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    for (int fd : FHeld) ::close(fd);
    FHeld.clear();
    return FReleased;
  }

 private:
  void Watch(std::chrono::seconds Bound) {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FWake.wait_for(lock, Bound, [this] { return FDone; })) return;
    FReleased = true;
    // From now on every open that waits is let go, until the watch ends: the code that blocked
    // once may well block again.
    // A writer waiting for a reader: a reader comes and stays until the watch ends.
    for (const std::string& name : FFifos)
      if (const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); reader >= 0)
        FHeld.push_back(reader);
    do {
      // A reader waiting for a writer: a writer comes and goes, and the reader then sees the end
      // of the data.
      for (const std::string& name : FFifos)
        if (const int writer = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0) ::close(writer);
    } while (!FWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return FDone; }));
  }

  std::vector<std::string> FFifos;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FDone = false;
  bool FReleased = false;
  std::vector<int> FHeld;
  std::thread FThread;  // last: starts once everything else is made
};

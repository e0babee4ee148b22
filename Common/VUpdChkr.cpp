/*
 * Checks for a newer program version over HTTP. CheckNow creates a Worker that owns a
 * TVUpdateThread and the thread running it. The thread fetches the page with libcurl, finds the
 * version line and queues CheckDone onto the checker's thread. CheckDone takes the worker out of
 * Workers_, joins it and compares the version found with the running executable's. The destructor
 * cancels every running check and joins each thread.
 */
#include "Common/VUpdChkr.h"

#include <QMetaObject>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// curl_global_init is not thread-safe, so it runs once, from the checker's constructor, before any
// worker thread is started.
void GlobalCurlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds only A–Z, so the result does not depend on the locale or on bytes above 127.
bool SameTextAscii(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Shared by both curl callbacks through the user pointer; Max caps Body.
struct Transfer {
  std::string Body;
  std::size_t Max;
  bool TooLarge = false;
  const std::atomic<bool>* Cancelled;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Written as a subtraction so the sum cannot overflow; Body never exceeds Max. Example: Max
  // 1048576, Body 1048000, n 1000 gives 1000 > 576, so the transfer stops.
  if (n > t->Max - t->Body.size()) {
    t->TooLarge = true;
    return 0;  // ends the transfer with an error
  }
  t->Body.append(data, n);
  return n;
}

// curl calls this periodically, and a non-zero return aborts the transfer, so Cancel takes effect
// at the next call.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->Cancelled->load() ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TVUpdateThread

TVUpdateThread::TVUpdateThread(std::string url, std::string softwareName, Limits limits)
    : URL_(std::move(url)), SoftwareName_(std::move(softwareName)), Limits_(limits) {}

void TVUpdateThread::Cancel() { Cancelled_ = true; }

// Splits each line at its first "=", so the value may itself contain "=", and lines without one
// are skipped. Example: "a=1\r\nQENZV=1,2\n" with name "qenzv" gives "1,2".
std::string TVUpdateThread::FindVersionText(const std::string& page, const std::string& name) {
  std::size_t pos = 0;
  const std::size_t n = page.size();
  while (pos < n) {
    std::size_t end = page.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = n;
    std::string line = page.substr(pos, end - pos);
    std::size_t eq = line.find('=');
    if (eq != std::string::npos && SameTextAscii(line.substr(0, eq), name)) return line.substr(eq + 1);
    pos = end;
    if (pos < n && page[pos] == '\r') {
      ++pos;
      if (pos < n && page[pos] == '\n') ++pos;
    } else if (pos < n) {
      ++pos;
    }
  }
  return {};
}

void TVUpdateThread::Execute() {
  Version_ = TVFileVersion();
  Transfer transfer{{}, Limits_.MaxBodyBytes, false, &Cancelled_};
  CURL* curl = curl_easy_init();
  if (!curl) return;
  curl_easy_setopt(curl, CURLOPT_URL, URL_.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so a 3xx answer fails the status check below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // Keeps curl from using signals for timeouts, which a worker thread cannot rely on.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, Limits_.ConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, Limits_.TimeoutMs);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Limits_.MaxBodyBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Any transport error, non-2xx status or oversized page leaves Version_ at 0.0.0.0.
  if (rc != CURLE_OK || status < 200 || status > 299 || transfer.TooLarge) return;

  std::string value = FindVersionText(transfer.Body, SoftwareName_);
  if (!value.empty()) Version_.SetVerStr(value);
}

// ---------------------------------------------------------------------------------------------
// TVUpdateChecker

struct TVUpdateChecker::Worker {
  explicit Worker(TVUpdateThread::Limits limits, std::string url, std::string name)
      : Job(std::move(url), std::move(name), limits) {}
  TVUpdateThread Job;
  std::thread Thread;
};

TVUpdateChecker::TVUpdateChecker(QObject* owner) : QObject(owner) { GlobalCurlInit(); }

TVUpdateChecker::~TVUpdateChecker() {
  // All checks are cancelled before the first join, so they wind down together rather than one
  // after another.
  for (auto& w : Workers_) w->Job.Cancel();
  for (auto& w : Workers_) {
    if (w->Thread.joinable()) w->Thread.join();
  }
  // Results already posted to this object are discarded with it.
}

void TVUpdateChecker::CheckNow() {
  // The unique_ptr keeps the Worker's address stable as Workers_ grows, so the thread can hold w.
  auto worker = std::make_unique<Worker>(Limits, URL, SoftwareName);
  Worker* w = worker.get();
  Workers_.push_back(std::move(worker));
  try {
    w->Thread = std::thread([this, w] {
      w->Job.Execute();
      QMetaObject::invokeMethod(this, [this, w] { CheckDone(w); }, Qt::QueuedConnection);
    });
  } catch (...) {
    // When the thread cannot be created, the worker is removed again before the exception
    // propagates.
    Workers_.pop_back();
    throw;
  }
}

void TVUpdateChecker::Loaded() {
  if (AutoCheck) CheckNow();
}

void TVUpdateChecker::CheckDone(Worker* worker) {
  auto it = std::find_if(Workers_.begin(), Workers_.end(), [worker](const auto& w) { return w.get() == worker; });
  if (it == Workers_.end()) return;
  std::unique_ptr<Worker> finished = std::move(*it);
  Workers_.erase(it);
  // The thread has already queued this call, so the join returns promptly.
  if (finished->Thread.joinable()) finished->Thread.join();

  TVFileVersion running;
  running.GetVersionFromFile("/proc/self/exe");
  if (finished->Job.Version().Compare(running) != 1 || !OnCheckDone) return;
  try {
    OnCheckDone(this);
  } catch (const std::exception& e) {
    // Nothing may leave an event handler; the handler's failure ends this check.
    qWarning("Update check handler failed: %s", e.what());
  } catch (...) {
    qWarning("Update check handler failed");
  }
}

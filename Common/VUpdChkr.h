// Asks a web page whether a newer version of the running program exists.
//
// The page is plain text; the first line whose text before its first "=" equals SoftwareName
// (ignoring letter case) names the newest version as four comma-separated numbers, for example
// "qenzv=1,2,0,15". Each CheckNow fetches the page in a worker thread; back on the checker's
// thread the version found is compared with the version record of the running program, and
// OnCheckDone fires when the page's version is greater. Failures (no network, an error status,
// no such line) end the check quietly.
#pragma once

#include "Common/VtCommon.h"

#include <QObject>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The worker's part of one check: fetches the page and reads the version listed under the name.
class TVUpdateThread {
 public:
  struct Limits {
    long ConnectTimeoutMs = 10000;
    long TimeoutMs = 30000;
    std::size_t MaxBodyBytes = 1 << 20;
  };

  TVUpdateThread(std::string url, std::string softwareName, Limits limits);

  // Runs the fetch; returns when it has finished, failed or been cancelled.
  void Execute();
  // Asks a running Execute to stop soon; safe from any thread.
  void Cancel();

  // The version found; 0.0.0.0 when the check found none.
  const TVFileVersion& Version() const { return Version_; }

  // The value listed under name in the page text (lines end at CR LF, CR or LF), or empty.
  static std::string FindVersionText(const std::string& page, const std::string& name);

 private:
  std::string URL_;
  std::string SoftwareName_;
  Limits Limits_;
  TVFileVersion Version_;
  std::atomic<bool> Cancelled_{false};
};

class TVUpdateChecker : public QObject {
  Q_OBJECT

 public:
  explicit TVUpdateChecker(QObject* owner = nullptr);
  // Cancels the checks still running and waits for their threads; their results are dropped.
  ~TVUpdateChecker() override;

  std::string URL;
  std::string SoftwareName;
  bool AutoCheck = false;
  // Fired on the checker's thread with the checker when the page names a greater version.
  std::function<void(TVUpdateChecker* sender)> OnCheckDone;

  // Connection and whole-transfer time limits, and the largest page accepted.
  TVUpdateThread::Limits Limits;

  // Starts one independent check and returns at once. Needs a running event loop on the
  // checker's thread for the result to arrive.
  void CheckNow();
  // Called once the owner has been set up: starts a check when AutoCheck is set.
  void Loaded();

  // Checks started and not yet finished.
  int RunningChecks() const { return static_cast<int>(Workers_.size()); }

 private:
  struct Worker;
  void CheckDone(Worker* worker);

  std::vector<std::unique_ptr<Worker>> Workers_;
};

// The update checker against a small HTTP server on 127.0.0.1 run by the test. This program's
// own version record is 1.2.0.15 (see CMakeLists.txt).
#include "Common/VUpdChkr.h"
#include "tests/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Creates one QCoreApplication for the whole run, before any test, so the checks have a Qt event
// loop. argc and argv are members, so they stay alive as long as the application.
class QtApp : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};
// gtest takes ownership of the environment object.
const auto* const qtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

// Serves fixed answers by path; "hang" answers send a header and part of a body and then wait
// until the client goes away or the server stops.
class LocalHttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool hang = false;
  };

  LocalHttpServer() {
    // Port 0 lets the system pick a free port, which getsockname reads back. If bind or listen
    // fails, the test is marked failed, no thread starts, and port_ stays 0.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~LocalHttpServer() {
    // Setting stop_ ends the accept loop and every hanging handler within one 50 ms poll.
    // connections_ is joined only after accept_, because only that thread adds to it.
    stop_ = true;
    if (accept_.joinable()) accept_.join();
    for (auto& t : connections_) t.join();
    ::close(fd_);
  }

  void Serve(const std::string& path, Answer answer) {
    std::lock_guard lock(m_);
    answers_[path] = std::move(answer);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Requests(const std::string& path) {
    std::lock_guard lock(m_);
    return requests_[path];
  }
  int ClosedByClient() const { return closedByClient_; }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Polls with a 50 ms timeout so stop_ is noticed even when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) connections_.emplace_back([this, c] { Handle(c); });
    }
  }
  void Handle(int c) {
    std::string request;
    char buf[2048];
    // Reads until the blank line that ends the headers; any body is ignored.
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    // The path is the text between "GET " and the next space; any other request counts under "".
    if (request.rfind("GET ", 0) == 0) path = request.substr(4, request.find(' ', 4) - 4);
    Answer answer{404, "not here", false};
    {
      std::lock_guard lock(m_);
      ++requests_[path];
      if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Type: text/plain\r\n";
    if (answer.hang) {
      // A Content-Length of 100000 promises more than is sent, so the client keeps waiting until
      // it gives up. Its close is counted in closedByClient_.
      std::string out = head + "Content-Length: 100000\r\n\r\n" + answer.body;
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      while (!stop_) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (::recv(c, buf, sizeof buf, 0) <= 0) {
          ++closedByClient_;
          break;
        }
      }
    } else {
      std::string out = head + "Content-Length: " + std::to_string(answer.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + answer.body;
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> closedByClient_{0};
  std::thread accept_;
  std::vector<std::thread> connections_;  // touched by the accept thread only until it ends
  std::mutex m_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> requests_;
};

// Runs the event loop until every check of the checker has finished. The deadline only keeps a
// broken build from hanging the test run.
bool WaitForChecks(TVUpdateChecker& checker) {
  QDeadlineTimer deadline(60000);
  while (checker.RunningChecks() > 0 && !deadline.hasExpired()) {
    // Delivers finished transfers for up to 20 ms, then sleeps briefly.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return checker.RunningChecks() == 0;
}

struct Counted {
  TVUpdateChecker checker;
  int events = 0;
  // Counts OnCheckDone calls and checks that each one comes from this checker.
  explicit Counted(const std::string& url) {
    checker.URL = url;
    checker.SoftwareName = "qenzv";
    checker.OnCheckDone = [this](TVUpdateChecker* sender) {
      EXPECT_EQ(sender, &checker);
      ++events;
    };
  }
};

}  // namespace

TEST(UpdateChecker, ComparesTheListedVersionWithThisProgram) {
  LocalHttpServer server;
  struct Case {
    const char* what;
    LocalHttpServer::Answer answer;
    int events;
  } cases[] = {
      {"newer build", {200, "qenzv=1,2,0,16\r\n"}, 1},
      {"newer release", {200, "qenzv=1,2,1,0"}, 1},
      {"same version", {200, "qenzv=1,2,0,15\r\n"}, 0},
      {"older", {200, "qenzv=1,1,99,99\r\n"}, 0},
      {"other letter case, among other lines", {200, "zorvale=9,0,0,0\r\nQenZV=2,0,0,0\r\n"}, 1},
      {"LF and CR line ends", {200, "a=1\nb=2\rqenzv=2,0,0,0"}, 1},
      {"blank before =", {200, "qenzv =9,0,0,0\r\n"}, 0},
      {"missing line", {200, "other=9,0,0,0\r\n"}, 0},
      {"name twice: the first counts", {200, "qenzv=1,0,0,0\r\nqenzv=9,0,0,0\r\n"}, 0},
      {"empty value", {200, "qenzv=\r\nqenzv=9,0,0,0"}, 0},
      {"unparsable value", {200, "qenzv=new\r\n"}, 0},
      {"two numbers", {200, "qenzv=1,3"}, 1},
      {"error status", {404, "qenzv=9,0,0,0\r\n"}, 0},
      {"server error", {500, "qenzv=9,0,0,0\r\n"}, 0},
      {"redirect is not followed", {302, "qenzv=9,0,0,0\r\n"}, 0},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own path, so the request count belongs to that case alone.
    std::string path = "/page" + std::to_string(k++);
    server.Serve(path, c.answer);
    Counted t(server.Url(path));
    t.checker.CheckNow();
    ASSERT_TRUE(WaitForChecks(t.checker));
    EXPECT_EQ(t.events, c.events);
    // Exactly one request per case, so the redirect is not followed.
    EXPECT_EQ(server.Requests(path), 1);
  }
}

TEST(UpdateChecker, TwoChecksInARowFetchTwice) {
  LocalHttpServer server;
  server.Serve("/u", {200, "qenzv=5,0,0,0\r\n"});
  Counted t(server.Url("/u"));
  t.checker.CheckNow();
  t.checker.CheckNow();
  // Both checks are running at once, before the event loop has run at all.
  EXPECT_EQ(t.checker.RunningChecks(), 2);
  ASSERT_TRUE(WaitForChecks(t.checker));
  EXPECT_EQ(t.events, 2);
  EXPECT_EQ(server.Requests("/u"), 2);
}

TEST(UpdateChecker, FailuresEndTheCheckQuietly) {
  LocalHttpServer server;
  server.Serve("/slow", {200, "qenzv=9,0,0,0\r\n", true});
  server.Serve("/big", {200, "qenzv=9,0,0,0\r\n" + std::string(300, 'x')});

  // A port nobody listens on.
  int closedPort;
  {
    LocalHttpServer gone;
    closedPort = std::stoi(gone.Url("").substr(17));
  }
  TTempDir dir;
  const std::filesystem::path file = dir.File("versions.txt");
  std::ofstream(file) << "qenzv=9,0,0,0\r\n";

  struct Case {
    const char* what;
    std::string url;
    std::size_t maxBody;
  } cases[] = {
      {"unreachable", "http://127.0.0.1:" + std::to_string(closedPort) + "/", 1 << 20},
      {"a body that never ends", server.Url("/slow"), 1 << 20},
      {"a body over the limit", server.Url("/big"), 256},
      {"not http", "file://" + file.string(), 1 << 20},
      {"not an address", "::", 1 << 20},
      {"empty address", "", 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Counted t(c.url);
    // The 1 s timeout bounds the case whose body never ends.
    t.checker.Limits.TimeoutMs = 1000;
    t.checker.Limits.MaxBodyBytes = c.maxBody;
    t.checker.CheckNow();
    ASSERT_TRUE(WaitForChecks(t.checker));
    // No failure raises an event.
    EXPECT_EQ(t.events, 0);
  }
}

TEST(UpdateChecker, DestroyedWhileChecking) {
  LocalHttpServer server;
  server.Serve("/slow", {200, "qenzv=9,0,0,0\r\n", true});
  int events = 0;
  {
    TVUpdateChecker checker;
    checker.URL = server.Url("/slow");
    checker.SoftwareName = "qenzv";
    checker.OnCheckDone = [&](TVUpdateChecker*) { ++events; };
    checker.CheckNow();
    checker.CheckNow();
    QDeadlineTimer deadline(60000);
    while (server.Requests("/slow") < 2 && !deadline.hasExpired()) QThread::msleep(5);
  }  // cancels both transfers and waits for their threads
  // Delivers anything still queued; no event may arrive after destruction.
  QCoreApplication::processEvents();
  EXPECT_EQ(events, 0);
  EXPECT_EQ(server.Requests("/slow"), 2);
}

TEST(UpdateChecker, AutoCheckStartsWhenLoaded) {
  LocalHttpServer server;
  server.Serve("/u", {200, "qenzv=5,0,0,0\r\n"});
  Counted t(server.Url("/u"));
  t.checker.Loaded();
  // With AutoCheck off, Loaded starts no check.
  EXPECT_EQ(t.checker.RunningChecks(), 0);
  t.checker.AutoCheck = true;
  t.checker.Loaded();
  ASSERT_TRUE(WaitForChecks(t.checker));
  EXPECT_EQ(t.events, 1);
}

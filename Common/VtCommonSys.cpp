// Visible screen area, systemd service control, the allocator setting, command strings and the
// hidden message receiver.
#include "Common/VtCommon.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QRect>
#include <QScreen>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <istream>
#include <iterator>
#include <limits>
#include <ostream>

// Passed to posix_spawn in Run, so each child gets this process's current environment.
extern char** environ;

// ---------------------------------------------------------------------------------------------
// Screen

TVRect VisibleRectFromTaskbar(const std::optional<TVRect>& taskbar, int screenWidth, int screenHeight) {
  // Returned unchanged when there is no taskbar or the taskbar covers the whole screen.
  const TVRect whole{0, 0, screenWidth, screenHeight};
  if (!taskbar) return whole;
  TVRect r = *taskbar;
  // The taskbar's side is found from which of its edges leaves the screen border. The order
  // matters because a full-height bar at the right is the only kind with Left > 0. For example, on
  // a 1920x1080 screen a bar {0,1040,1920,1080} skips the first test and becomes {0,0,1920,1040},
  // while a bar {0,0,60,1080} reaches the third test and becomes {60,0,1920,1080}.
  if (r.Left > 0) {  // at the right
    r.Right = r.Left;
    r.Left = 0;
  } else if (r.Top > 0) {  // at the bottom
    r.Bottom = r.Top;
    r.Top = 0;
  } else if (screenWidth > r.Right) {  // at the left
    r.Left = r.Right;
    r.Right = screenWidth;
  } else if (screenHeight > r.Bottom) {  // at the top
    r.Top = r.Bottom;
    r.Bottom = screenHeight;
  } else {
    r = whole;
  }
  return r;
}

// Both rectangles are in desktop coordinates, and the result is relative to the screen's origin.
// For example, geometry {1920,0,1920x1080} with available {1920,0,1920x1040} gives left 0, top 0,
// right 1920 and bottom 1040. Only the bottom test holds, so the panel is {0,1040,1920,1080}.
std::optional<TVRect> TaskbarRectFromScreen(const QRect& geometry, const QRect& available) {
  const int w = geometry.width(), h = geometry.height();
  // Edges of the available area relative to the screen, right and bottom exclusive.
  const int left = available.left() - geometry.left();
  const int top = available.top() - geometry.top();
  const int right = left + available.width();
  const int bottom = top + available.height();
  std::optional<TVRect> panel;
  int covered = 0;
  if (left > 0) ++covered, panel = TVRect{0, 0, left, h};
  if (right < w) ++covered, panel = TVRect{right, 0, w, h};
  if (top > 0) ++covered, panel = TVRect{0, 0, w, top};
  if (bottom < h) ++covered, panel = TVRect{0, bottom, w, h};
  // If no edge is cut off there is no panel. If more than one edge is cut off, one rectangle
  // cannot describe the panels, and the caller tells these two cases apart by comparing the
  // rectangles.
  if (covered != 1) return std::nullopt;
  return panel;
}

void GetVisibleRect(TVRect& r) {
  r = TVRect{};
  // primaryScreen needs a QGuiApplication, so a console-only QCoreApplication, like having no
  // screen, leaves r all zero.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect g = screen->geometry();
  const QRect a = screen->availableGeometry();
  std::optional<TVRect> panel = TaskbarRectFromScreen(g, a);
  // The available geometry is already in desktop coordinates, so it is used as it is.
  if (!panel && a != g) {  // panels on several edges
    r = TVRect{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
    return;
  }
  // The result is relative to the screen, so it is shifted by the screen's origin to reach desktop
  // coordinates, as in the branch above. With no panel and a == g, the whole screen comes back.
  r = VisibleRectFromTaskbar(panel, g.width(), g.height());
  r.Left += g.left();
  r.Right += g.left();
  r.Top += g.top();
  r.Bottom += g.top();
}

// ---------------------------------------------------------------------------------------------
// Services

namespace {

bool IsPlainUnitName(const std::string& name) {
  // A leading '-' is refused so the name can never be read as an option, even though callers also
  // pass "--".
  if (name.empty() || name.size() > 256 || name[0] == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
              c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// Runs program with args (no shell), standard input and error on /dev/null. Returns the exit
// status, or -1 when the program could not be run or did not exit normally; its standard output
// goes to output when given.
int Run(const std::string& program, const std::vector<std::string>& args, std::string* output) {
  // The pointers point into program and args, which outlive the spawn. The const_cast only fits
  // posix_spawn's parameter type.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // Both pipe ends are close-on-exec. The child still keeps standard output because the descriptor
  // made by dup2 does not carry that flag.
  if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    ::close(pipeFds[1]);
    if (rc == 0) {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Reading goes on past the cap so the child never blocks on a full pipe. Only the kept
        // text is limited, and it may pass 1 MiB by less than one buffer.
        if (output->size() < (1u << 20)) output->append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(pipeFds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  // waitpid is retried when a signal interrupts it. Any other failure gives -1, just like a child
  // that was killed instead of exiting.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Finds the first line that starts with "key=" and returns the rest of that line. For example,
// "LoadState=loaded\nActiveState=active" with key ActiveState gives "active". A missing key and an
// empty value both give an empty string.
std::string PropertyValue(const std::string& text, const std::string& key) {
  const std::string prefix = key + "=";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, prefix.size(), prefix) == 0) return text.substr(pos + prefix.size(), end - pos - prefix.size());
    pos = end + 1;
  }
  return {};
}

std::string FindSystemctl() {
  struct stat st {};
  // This directory exists only when systemd is the running init system. Without it the empty
  // result makes ServiceControlWith return false. Only fixed paths are tried, with no PATH search.
  if (::stat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

}  // namespace

// Action -1 asks whether the unit is running, 0 requests a stop, and 1 requests a start. For 0 and
// 1 the result tells only whether systemctl accepted the request. It is false when the unit is
// already in the wanted state.
bool vtcommon_detail::ServiceControlWith(const std::string& systemctl, const std::string& serviceName,
                                         std::int32_t action) {
  if (systemctl.empty() || !IsPlainUnitName(serviceName)) return false;
  if (action < -1 || action > 1) return false;
  std::string status;
  if (Run(systemctl, {"show", "--property=LoadState", "--property=ActiveState", "--", serviceName}, &status) != 0)
    return false;
  const std::string load = PropertyValue(status, "LoadState");
  const std::string state = PropertyValue(status, "ActiveState");
  // An unknown unit reports LoadState not-found. Missing properties mean the output could not be
  // read.
  if (load.empty() || load == "not-found" || state.empty()) return false;
  // Transitional states such as activating count as neither running nor stopped, so both stop and
  // start go ahead for them.
  const bool running = state == "active" || state == "reloading";
  const bool stopped = state == "inactive" || state == "failed";
  switch (action) {
    case -1:
      return running;
    case 0:
      if (stopped) return false;
      // --no-block returns as soon as the job is queued, and --no-ask-password keeps systemctl
      // from prompting on the null input.
      return Run(systemctl, {"stop", "--no-block", "--no-ask-password", "--", serviceName}, nullptr) == 0;
    default:
      if (running) return false;
      return Run(systemctl, {"start", "--no-block", "--no-ask-password", "--", serviceName}, nullptr) == 0;
  }
}

bool ServiceControl(const std::string& serviceName, std::int32_t action) {
  return vtcommon_detail::ServiceControlWith(FindSystemctl(), serviceName, action);
}

// ---------------------------------------------------------------------------------------------
// Memory

namespace {
constexpr int kTrimThreshold = 128 << 20;
// Set only by VKeepFreedMemory. Until that call, VHoldFreedMemory does nothing, so it cannot
// switch on trimming settings that were never chosen.
std::atomic<bool> KeepingFreedMemory{false};
}  // namespace

void VKeepFreedMemory() {
  // Large blocks come from the heap as well (never a mapping of their own that is unmapped when
  // freed), and the heap's end is cut only when more than the threshold lies free there.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  KeepingFreedMemory = true;
  // One heap for every thread: the heaps the allocator would give other threads are too small
  // for a decoded picture and are made and dropped again for each one, so that pictures decoded
  // on worker threads would touch fresh memory every time.
  mallopt(M_ARENA_MAX, 1);
}

void VHoldFreedMemory(bool Hold) {
  // Hold raises the threshold so that free memory at the heap's end is never given back. Releasing
  // restores the 128 MiB threshold.
  if (KeepingFreedMemory) mallopt(M_TRIM_THRESHOLD, Hold ? std::numeric_limits<int>::max() : kTrimThreshold);
}

// ---------------------------------------------------------------------------------------------
// TVCommandString

namespace {
// Only ASCII letters are folded, and every other byte must match exactly, so the result does not
// depend on the locale.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

// CmdStr_ keeps the text exactly, so SaveToStream writes back what was loaded. For example,
// "Open:a=1;b=2" gives command "Open" and parameters {"a=1","b=2"}. Only the first colon splits,
// so later colons stay in the parameters.
void TVCommandString::SetCmdStr(const std::string& text) {
  CmdStr_ = text;
  Params_.clear();
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    Command_ = text;
    return;
  }
  Command_ = text.substr(0, colon);
  Params_ = VSplitDelimited(std::string_view(text).substr(colon + 1), ';');
}

// With no parameters, Rebuild still writes the colon, so "Exit" becomes "Exit:".
void TVCommandString::SetCommand(const std::string& command) {
  Command_ = command;
  Params_.clear();
  Rebuild();
}

// Only the text before an item's first '=' is compared, ignoring ASCII case. Items without '='
// never match. The first match wins.
int TVCommandString::IndexOfName(const std::string& name) const {
  for (std::size_t k = 0; k < Params_.size(); ++k) {
    std::size_t eq = Params_[k].find('=');
    if (eq != std::string::npos && SameTextAscii(std::string_view(Params_[k]).substr(0, eq), name))
      return static_cast<int>(k);
  }
  return -1;
}

std::string TVCommandString::GetParam(const std::string& name) const {
  int k = IndexOfName(name);
  if (k < 0) return {};
  const std::string& item = Params_[static_cast<std::size_t>(k)];
  // The value is everything after the first '=', so "a=b=c" gives "b=c".
  return item.substr(item.find('=') + 1);
}

// An empty value removes the first item of that name, and other values replace or append. The name
// is rewritten in the case given here.
void TVCommandString::SetParam(const std::string& name, const std::string& value) {
  int k = IndexOfName(name);
  if (!value.empty()) {
    if (k < 0) {
      Params_.push_back(name + "=" + value);
    } else {
      Params_[static_cast<std::size_t>(k)] = name + "=" + value;
    }
  } else if (k >= 0) {
    Params_.erase(Params_.begin() + k);
  }
  Rebuild();
}

std::string TVCommandString::GetName(int index) const {
  // An item without '=' has an empty name.
  if (index < 0 || index >= GetCount()) throw std::out_of_range("Parameter index out of range");
  const std::string& item = Params_[static_cast<std::size_t>(index)];
  std::size_t eq = item.find('=');
  return eq == std::string::npos ? std::string() : item.substr(0, eq);
}

void TVCommandString::LoadFromStream(std::istream& stream) {
  // The whole rest of the stream is read, line ends included, and parsed as one command string.
  std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  SetCmdStr(text);
}

void TVCommandString::SaveToStream(std::ostream& stream) const {
  stream.write(CmdStr_.data(), static_cast<std::streamsize>(CmdStr_.size()));
}

// Values that contain blanks, quotes or ';' are quoted by VJoinDelimited, so SetCmdStr would split
// the result back into the same items.
void TVCommandString::Rebuild() { CmdStr_ = Command_ + ":" + VJoinDelimited(Params_, ';'); }

// ---------------------------------------------------------------------------------------------
// TVCustomApplication

class TVCustomApplication::Receiver : public QObject {
 public:
  explicit Receiver(TVCustomApplication& owner) : Owner_(owner) {}
  // Every event the hidden object gets goes to the owner's WndFunc, and Result becomes the return
  // value of event. An override that neither sets Result nor calls the base version reports the
  // event as unhandled.
  bool event(QEvent* e) override {
    TVMessage message{e, false};
    Owner_.WndFunc(message);
    return message.Result;
  }
  bool DefaultEvent(QEvent* e) { return QObject::event(e); }

 private:
  // The receiver only refers to its owner. That works because the owner holds it in Window_ and
  // destroys it with itself.
  TVCustomApplication& Owner_;
};

TVCustomApplication::TVCustomApplication() : Window_(std::make_unique<Receiver>(*this)) {}

TVCustomApplication::~TVCustomApplication() = default;

QObject* TVCustomApplication::Handle() const { return Window_.get(); }

void TVCustomApplication::WndFunc(TVMessage& message) { message.Result = Window_->DefaultEvent(message.Event); }

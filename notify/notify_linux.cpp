#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "notify.h"

namespace {

// posix_spawn's two settings objects, each destroyed on every path.
class SpawnSettings {
 public:
  SpawnSettings()
      : actions_ready_(posix_spawn_file_actions_init(&actions_) == 0),
        attributes_ready_(posix_spawnattr_init(&attributes_) == 0) {}
  ~SpawnSettings() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  SpawnSettings(SpawnSettings&&) = delete;
  SpawnSettings& operator=(SpawnSettings&&) = delete;

  // The child reads nothing and writes nowhere the user sees (gdbus prints the reply, and either
  // tool its own errors, which the caller's fallback replaces), and starts with every signal
  // unblocked and at its default, whatever the run held back or ignored.
  [[nodiscard]] bool Prepare() {
    if (!actions_ready_ || !attributes_ready_) return false;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) ==
               0;
  }

  [[nodiscard]] const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* Attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
};

// How a sender's run went.
enum class Sent {
  kNotStarted,  // not installed, or could not be started: the next sender may try
  kShown,       // exited with status 0
  kUnknown,     // failed, or was stopped at the time limit: it may have shown it all the same
};

using Clock = std::chrono::steady_clock;

// The exit status of a child whose program could not be run.
constexpr int kCouldNotRun = 127;

// Runs `arguments` (the program, found on PATH, first) directly, with no shell between, so that
// nothing in them is read as syntax; until `deadline` at most, then it is killed. A session bus
// whose notification service never starts, or a sender that hangs, holds the run no longer.
Sent Run(std::vector<std::string>& arguments, Clock::time_point deadline) {
  SpawnSettings settings;
  if (!settings.Prepare()) return Sent::kNotStarted;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], settings.Actions(), settings.Attributes(), argv.data(),
                   environ) != 0) {
    return Sent::kNotStarted;
  }
  constexpr auto kPoll = std::chrono::milliseconds(10);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended == -1 && errno != EINTR) return Sent::kUnknown;
    if (Clock::now() >= deadline) {
      (void)kill(child, SIGKILL);
      while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
      }
      return Sent::kUnknown;
    }
    std::this_thread::sleep_for(kPoll);
  }
  if (!WIFEXITED(status)) return Sent::kUnknown;
  // 127: the child could not run the program. posix_spawnp reports that itself where the kernel
  // lets the child tell its parent, but not everywhere (under qemu-user the child is forked, and
  // the failed exec only ends it with 127); notify-send never exits so.
  if (WEXITSTATUS(status) == kCouldNotRun) return Sent::kNotStarted;
  return WEXITSTATUS(status) == 0 ? Sent::kShown : Sent::kUnknown;
}

// How long the notification may take, both senders together: notify-send answers within a
// fraction of a second where a notification service runs, and one started on demand by the bus
// within a second or two.
constexpr auto kTimeLimit = std::chrono::seconds(5);

constexpr const char* kAppName = "mp3translit";
constexpr const char* kIcon = "edit-rename";

}  // namespace

namespace platform {

bool ShowNotification(const Notification& notification) {
  // The summary is plain text to the service, the body its markup.
  std::string title;
  NotificationText(notification.summary, false, title);
  std::string body;
  std::string shown;
  for (const std::string& line : notification.lines) {
    if (!body.empty()) body += '\n';
    NotificationText(line, true, shown);
    body += shown;
  }

  // notify-send (libnotify-bin) where it is installed; "--" keeps a body that begins with "-"
  // from being read as an option.
  std::string send_body;
  DoubleBackslashes(body, send_body);
  std::vector<std::string> notify_send = {"notify-send",
                                          std::string("--app-name=") + kAppName,
                                          std::string("--icon=") + kIcon,
                                          "--",
                                          title,
                                          send_body};
  const Clock::time_point deadline = Clock::now() + kTimeLimit;
  // gdbus only where notify-send could not be started: one that failed may have shown it (and
  // exited 1 after), and a second notification would say the same again.
  const Sent sent = Run(notify_send, deadline);
  if (sent != Sent::kNotStarted) return sent == Sent::kShown;

  // gdbus (GLib, on every GNOME, Cinnamon and Xfce desktop) calls the service itself. It reads
  // each argument in GVariant's text format, so the strings go as literals that cannot be read
  // as anything else; "--" again ends its options before the -1.
  std::string title_literal;
  std::string body_literal;
  GVariantStringLiteral(title, title_literal);
  GVariantStringLiteral(body, body_literal);
  std::vector<std::string> gdbus = {"gdbus",
                                    "call",
                                    "--session",
                                    "--dest=org.freedesktop.Notifications",
                                    "--object-path=/org/freedesktop/Notifications",
                                    "--method=org.freedesktop.Notifications.Notify",
                                    "--",
                                    std::string("'") + kAppName + "'",
                                    "0",
                                    std::string("'") + kIcon + "'",
                                    title_literal,
                                    body_literal,
                                    "[]",
                                    "{}",
                                    "-1"};
  return Run(gdbus, deadline) == Sent::kShown;
}

}  // namespace platform

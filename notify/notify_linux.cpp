#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "i18n.h"
#include "notify.h"

namespace {

using i18n::Translate;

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
  // With `output` not -1, the child's standard output goes there instead.
  [[nodiscard]] bool Prepare(int output = -1) {
    if (!actions_ready_ || !attributes_ready_) return false;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    const bool output_set =
        output == -1 ? posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0
                     : posix_spawn_file_actions_adddup2(&actions_, output, 1) == 0;
    return posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           output_set &&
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

// How long the last notification waits for the sender of the one it replaces, at most, within
// the time limit.
constexpr auto kProgressWait = std::chrono::milliseconds(2000);

constexpr const char* kAppName = "mp3translit";
constexpr const char* kIcon = "edit-rename";

// notify-send's arguments before the id to replace, if any.
std::vector<std::string> NotifySendStart() {
  return {"notify-send", std::string("--app-name=") + kAppName, std::string("--icon=") + kIcon};
}

// gdbus's call of the service's Notify, up to the id it replaces.
std::vector<std::string> GdbusNotifyStart() {
  return {"gdbus",
          "call",
          "--session",
          "--dest=org.freedesktop.Notifications",
          "--object-path=/org/freedesktop/Notifications",
          "--method=org.freedesktop.Notifications.Notify",
          "--",
          std::string("'") + kAppName + "'"};
}

// Waits for `child` to end until `deadline`, then kills it. Returns its status as waitpid gives
// it, or -1 where it had to be killed or could not be waited for.
int WaitOrKill(pid_t child, Clock::time_point deadline) {
  constexpr auto kPoll = std::chrono::milliseconds(10);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return status;
    if (ended == -1 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      (void)kill(child, SIGKILL);
      while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// The room an update's texts are given: a progress line, with room to spare.
constexpr std::size_t kUpdateRoom = 1024;

}  // namespace

namespace platform {

struct RunningNotification::State {
  int read_end = -1;  // what the senders print (the id), never waited on
  int write_end = -1;
  SpawnSettings settings;
  bool ready = false;
  bool gdbus = false;     // notify-send could not be started; gdbus is used instead
  bool given_up = false;  // neither could
  pid_t child = 0;        // the sender running, if any
  std::uint32_t id = 0;   // the notification shown
  std::array<char, 64> printed{};
  std::size_t printed_size = 0;
  std::string title;
  std::string body;
  std::string replace;  // notify-send's --replace-id=N, or gdbus's N
  std::vector<char*> argv;

  // The title stays: only the body changes.
  std::string plain_title;
  std::string literal_title;
  // Each sender's arguments but the id and the texts, which come between them.
  std::vector<std::string> notify_send_start = NotifySendStart();
  std::vector<std::string> notify_send_end = {"--"};
  std::vector<std::string> gdbus_start = GdbusNotifyStart();
  std::vector<std::string> gdbus_icon = {std::string("'") + kIcon + "'"};
  std::vector<std::string> gdbus_end = {"[]", "{}", "-1"};

  State() {
    notify_send_start.emplace_back("--print-id");
    // TRANSLATORS: the title of the notification shown while a run goes on.
    plain_title = std::string("mp3translit: ") + Translate("under way");
    GVariantStringLiteral(plain_title, literal_title);
    title.reserve(kUpdateRoom);
    body.reserve(kUpdateRoom);
    replace.reserve(32);
    constexpr std::size_t kMostArguments = 20;
    argv.reserve(kMostArguments);
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) return;
    read_end = ends[0];
    write_end = ends[1];
    ready = fcntl(read_end, F_SETFL, O_NONBLOCK) == 0 && settings.Prepare(write_end);
  }
  ~State() {
    if (child != 0) {
      (void)kill(child, SIGKILL);
      (void)WaitOrKill(child, Clock::now());
    }
    if (read_end != -1) (void)close(read_end);
    if (write_end != -1) (void)close(write_end);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State(State&&) = delete;
  State& operator=(State&&) = delete;

  // Reads what the senders printed so far; the id, once a sender that ended printed one.
  void TakeId() {
    for (;;) {
      const ssize_t got =
          read(read_end, printed.data() + printed_size, printed.size() - 1 - printed_size);
      if (got <= 0) break;
      printed_size += static_cast<std::size_t>(got);
      if (printed_size == printed.size() - 1) printed_size = 0;  // not an id: start again
    }
    const std::uint32_t found = NotificationIdIn(std::string_view(printed.data(), printed_size));
    if (found != 0) id = found;
    printed_size = 0;
  }

  // Looks at the sender started last: once it has ended, takes the id it printed. A notify-send
  // that could not be run leads to gdbus.
  void Look(int status) {
    child = 0;
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == kCouldNotRun) {
      if (gdbus) given_up = true;
      gdbus = true;
    }
    TakeId();
  }

  // Appends the id to `replace`, within the room made for it.
  void AppendId() {
    std::array<char, 16> digits{};
    char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), id).ptr;
    replace.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
  }

  void Start() {
    argv.clear();
    const auto add = [this](std::vector<std::string>& arguments) {
      for (std::string& argument : arguments) argv.push_back(argument.data());
    };
    if (!gdbus) {
      replace = "--replace-id=";
      AppendId();
      add(notify_send_start);
      if (id != 0) argv.push_back(replace.data());
      add(notify_send_end);
    } else {
      replace.clear();
      AppendId();
      add(gdbus_start);
      argv.push_back(replace.data());
      add(gdbus_icon);
    }
    argv.push_back(title.data());
    argv.push_back(body.data());
    if (gdbus) add(gdbus_end);
    argv.push_back(nullptr);
    pid_t started = 0;
    if (posix_spawnp(&started, argv[0], settings.Actions(), settings.Attributes(), argv.data(),
                     environ) != 0) {
      if (gdbus) given_up = true;
      gdbus = true;
      return;
    }
    child = started;
  }
};

RunningNotification::RunningNotification() : state_(std::make_unique<State>()) {}

RunningNotification::~RunningNotification() = default;

void RunningNotification::Show(std::string_view text) {
  State& state = *state_;
  if (!state.ready || state.given_up) return;
  if (state.child != 0) {
    int status = 0;
    const pid_t ended = waitpid(state.child, &status, WNOHANG);
    if (ended == 0 || (ended == -1 && errno == EINTR)) return;  // still running: next time
    state.Look(ended == state.child ? status : -1);
    if (state.given_up) return;
  }
  // The texts are ours, of words and numbers: nothing in them is markup, an escape or a quote.
  const std::string_view cut = text.substr(0, kUpdateRoom / 2);
  if (state.gdbus) {
    state.title.assign(state.literal_title);
    GVariantStringLiteral(cut, state.body);
  } else {
    state.title.assign(state.plain_title);
    state.body.assign(cut);
  }
  state.Start();
}

std::uint32_t RunningNotification::Finish(int milliseconds) {
  State& state = *state_;
  if (state.child != 0) {
    const int status =
        WaitOrKill(state.child, Clock::now() + std::chrono::milliseconds(milliseconds));
    state.Look(status);
  }
  return state.id;
}

bool ShowNotification(const Notification& notification, RunningNotification* running) {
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
  const Clock::time_point deadline = Clock::now() + kTimeLimit;
  // The run's notification, if shown, is replaced: one notification from start to end. Its
  // sender, still running, may have part of the time limit.
  const std::uint32_t replaces =
      running != nullptr ? running->Finish(static_cast<int>(kProgressWait.count())) : 0;
  std::vector<std::string> notify_send = NotifySendStart();
  if (replaces != 0) notify_send.push_back("--replace-id=" + std::to_string(replaces));
  notify_send.insert(notify_send.end(), {"--", title, send_body});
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
  std::vector<std::string> gdbus = GdbusNotifyStart();
  gdbus.insert(gdbus.end(), {std::to_string(replaces), std::string("'") + kIcon + "'",
                             title_literal, body_literal, "[]", "{}", "-1"});
  return Run(gdbus, deadline) == Sent::kShown;
}

}  // namespace platform

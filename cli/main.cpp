#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.h"
#include "i18n.h"
#include "notify.h"
#include "platform.h"
#include "progress.h"
#include "report.h"
#include "run.h"

namespace {

// The exit status after a run whose output could not be written whole.
constexpr int kWriteFailed = 1;

// Looked up before the run: when memory has run out, gettext may have none to look them up with.
const char* out_of_memory = i18n::ToTranslate("Out of memory");
const char* out_of_memory_for_notification =
    i18n::ToTranslate("Out of memory for the notification");

#ifdef _WIN32
const char* LinesLeftOut(std::size_t count) {
  return i18n::TranslatePlural(
      "(%s more line left out: too many to show here. From a command prompt, add > list.txt to "
      "the command for the whole list.)\n",
      "(%s more lines left out: too many to show here. From a command prompt, add > list.txt to "
      "the command for the whole list.)\n",
      count);
}
#endif

void UseUsersLanguage() {
  i18n::UseUsersLanguage();
  out_of_memory = i18n::Translate(out_of_memory);
  out_of_memory_for_notification = i18n::Translate(out_of_memory_for_notification);
#ifdef _WIN32
  platform::UseOwnWords({i18n::Translate("Application Error"),
                         i18n::Translate("the output could not be written"), &LinesLeftOut});
#endif
}

// Ends the run from inside the failed allocation instead of letting it throw std::bad_alloc: with
// memory that short, the C++ runtime can lack the room to allocate the exception itself (its
// emergency pool is allocated at start-up and may have failed too) and aborts with a signal.
// The same end where the system had no memory to list a folder. Nothing has been renamed in the
// folder at hand when this runs, because the rename pass never allocates and comes after the
// whole listing. Nothing needs releasing either: the system closes the folders and frees the
// memory as the process ends.
[[noreturn]] void ReportOutOfMemory() {
  platform::ReportFatalError(out_of_memory);
  std::_Exit(1);
}

int Show(platform::Stream stream, const std::string& text, int status,
         std::string_view heading = {}) {
  platform::Write(stream, text);
  platform::ShowGathered(heading);
  return status;
}

// Shows `notification`, or where no notification service can be reached, writes it on standard
// error. The renames are done by now: memory running out here must not end the run as if none
// had been made, so the new handler that would say so is set aside, and the run ends as usual.
void Notify(const Notification& notification, platform::RunningNotification* running = nullptr) {
#ifndef _WIN32
  std::set_new_handler(nullptr);
  try {
    if (platform::ShowNotification(notification, running)) return;
    std::string text = notification.summary + "\n";
    for (const std::string& line : notification.lines) text += line + "\n";
    platform::Write(platform::Stream::kError, text);
  } catch (const std::bad_alloc&) {
    platform::Write(platform::Stream::kError,
                    std::string("mp3translit: ") + out_of_memory_for_notification + "\n");
  }
#else
  (void)notification;
  (void)running;
#endif
}

// The progress on standard error (or, gathered, in a window of its own), after the program's name.
class ProgressLine final : public ProgressView {
 public:
  ProgressLine() {
    constexpr std::size_t kRoom = 600;
    line_.reserve(kRoom);
  }
  void Show(std::string_view text) override {
    line_ = kProgram;
    line_ += text;
    platform::ShowProgress(line_);
  }

 private:
  static constexpr std::string_view kProgram = "mp3translit: ";
  std::string line_;
};

// A person watching a terminal is shown the progress once a second has passed, a few times a
// second at most; a notification, a bubble on the desktop, after a few seconds and less often.
constexpr ProgressPace kLinePace = {1000, 250};
constexpr ProgressPace kNotificationPace = {4000, 2000};
// The small window of a Windows run started from Explorer, which has nowhere else to show it.
constexpr ProgressPace kWindowPace = {3000, 500};

// For tests only, not for users: MP3TRANSLIT_TEST_PROGRESS_MS=N makes every progress view due N
// milliseconds after the run began and every N milliseconds after that, so that a short run in a
// test shows what a long one shows.
void TakeTestPace(ProgressPace& pace) {
  const char* const value = std::getenv("MP3TRANSLIT_TEST_PROGRESS_MS");
  if (value == nullptr || *value == '\0') return;
  char* end = nullptr;
  const long long milliseconds = std::strtoll(value, &end, 10);
  if (*end != '\0' || milliseconds < 0) return;
  pace = {milliseconds, milliseconds};
}

// Whether the run shows its progress on standard error (or in its window). Never in the run
// without arguments: that one shows nothing, ever. Nor, unless asked for, while the lines go into
// another program (`-v | less`), which draws them on the terminal the line would be drawn on.
bool ShowsProgressLine(const CommandLine& command_line, bool any_argument) {
  if (!any_argument) return false;
  if (command_line.progress || platform::IsGathered(platform::Stream::kError)) return true;
  return platform::IsTerminal(platform::Stream::kError) &&
         !platform::IsPipe(platform::Stream::kOutput);
}

int UsageError(const std::string& error, bool notify) {
  std::string text;
  UsageErrorText(error, text);
  // Shown in a box to someone who started the program from Explorer or Send To, the hint to type
  // a command would lead nowhere.
  if (platform::IsGathered(platform::Stream::kError)) {
    text = "mp3translit: " + error + "\n" + i18n::Translate("Nothing was renamed.") + "\n";
  }
  const int status = Show(platform::Stream::kError, text, 2);
  if (notify) {
    Notification notification;
    NotificationOfUsageError(error, notification);
    Notify(notification);
  }
  return status;
}

// With no arguments, the run in the working folder, silent. Every folder named is checked before
// the first rename anywhere, so a mistyped one stops the run with nothing renamed.
int Run(const std::vector<std::string>& arguments) {
  CommandLine command_line;
  ParseCommandLine(arguments, command_line);
  std::string text;
  switch (command_line.action) {
    case CommandLine::Action::kHelp:
      HelpText(text);
      // Where it is shown, in a window with a font whose columns line up.
      return Show(platform::Stream::kOutput, text, 0, "mp3translit --help");
    case CommandLine::Action::kVersion:
      VersionText(text);
      return Show(platform::Stream::kOutput, text, 0);
    case CommandLine::Action::kListSchemes:
      SchemeListText(text);
      return Show(platform::Stream::kOutput, text, 0, "mp3translit --list-schemes");
    case CommandLine::Action::kUsageError:
      return UsageError(command_line.error, command_line.notify);
    case CommandLine::Action::kRun:
      break;
  }
  for (const std::string& folder : command_line.folders) {
    if (folder.empty())
      return UsageError(i18n::Translate("'': no folder named"), command_line.notify);
    const platform::OpenFailure failure = CheckFolder(folder);
    if (failure == platform::OpenFailure::kNone) continue;
    if (failure == platform::OpenFailure::kOutOfMemory) ReportOutOfMemory();
    std::string escaped;
    AppendEscaped(folder, escaped);
    i18n::Format(i18n::Translate("cannot list '%s': %s"), {escaped, ReasonFor(failure)}, text);
    return UsageError(text, command_line.notify);
  }
  // Without arguments the run is silent: it is what Explorer, a file manager or a script starts
  // in a folder. With any, a folder whose renames are all refused is told (--notify, an
  // argument too, needs the tallies).
  Report report(command_line.verbose || command_line.dry_run, command_line.dry_run,
                arguments.size() > 1);
  RunSettings settings;
  settings.dry_run = command_line.dry_run;
  settings.recursive = command_line.recursive;
  settings.scheme = command_line.scheme;
  settings.all = command_line.all;
  settings.extensions = std::move(command_line.extensions);
  const bool show_line = ShowsProgressLine(command_line, arguments.size() > 1);
  std::optional<Progress> progress;
  const auto begin_progress = [&] {
    if (progress) return;
    const std::size_t named = std::max<std::size_t>(command_line.folders.size(), 1);
    progress.emplace(&platform::MonotonicMilliseconds, command_line.recursive ? 0 : named,
                     command_line.dry_run);
    settings.progress = &*progress;
  };
  std::optional<ProgressLine> line;
  if (show_line) {
    begin_progress();
    ProgressPace pace = platform::IsGathered(platform::Stream::kError) ? kWindowPace : kLinePace;
    TakeTestPace(pace);
    progress->AddView(line.emplace(), pace);
  }
  platform::RunningNotification* running = nullptr;
#ifndef _WIN32
  std::optional<platform::RunningNotification> running_notification;
  if (command_line.notify) {
    begin_progress();
    ProgressPace pace = kNotificationPace;
    TakeTestPace(pace);
    running = &running_notification.emplace();
    progress->AddView(*running, pace);
  }
#endif
  const RunEnd end = RunFolders(command_line.folders, settings, report);
  if (line) platform::EraseProgress();
  if (end == RunEnd::kOutOfMemory) ReportOutOfMemory();
  // A list, where it is shown rather than written, comes below the totals, which say that the run
  // was made even where there is nothing to list.
  Notification notification;
  if (command_line.notify || command_line.verbose || command_line.dry_run) {
    NotificationOfRun(report.Summaries(), command_line.dry_run, notification);
  }
  constexpr std::string_view kProgram = "mp3translit: ";
  std::string_view totals = notification.summary;
  if (totals.starts_with(kProgram)) totals.remove_prefix(kProgram.size());
  platform::ShowGathered(totals);
  if (command_line.notify) Notify(notification, running);
  return 0;
}

// A list or a help cut short by a full disk or a closed pipe would otherwise end as a success,
// and a script reading it would take the part for the whole.
int Main(const std::vector<std::string>& arguments) {
  const int status = Run(arguments);
  std::string reason;
  if (platform::CloseOutput(reason)) return status;
  std::string message;
  i18n::Format(i18n::Translate("write error: %s"), {reason}, message);
  platform::Write(platform::Stream::kError, "mp3translit: " + message + "\n");
  platform::ShowGathered();
  return status == 0 ? kWriteFailed : status;
}

}  // namespace

#ifdef _WIN32
// Windows hands the command line over in UTF-16 (-municode): every folder name reaches the
// program exactly, whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
  std::set_new_handler(ReportOutOfMemory);
  UseUsersLanguage();
  std::vector<std::string> arguments;
  platform::ArgumentsAsUtf8(argc, argv, arguments);
  return Main(arguments);
}
#else
int main(int argc, char** argv) {
  // First of all: copying the arguments may already run out of memory.
  std::set_new_handler(ReportOutOfMemory);
  UseUsersLanguage();
  return Main(std::vector<std::string>(argv, argv + argc));
}
#endif

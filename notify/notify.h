#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "progress.h"
#include "report.h"

// What a desktop notification says: a title, and the lines of its body (plain text, each made
// safe for showing when it is shown).
struct Notification {
  std::string summary;
  std::vector<std::string> lines;
};

// Sets `notification` to what a run over the folders of `summaries` did (with `dry_run`, would
// do): a total in the title, and per folder, its name and how many entries were renamed and how
// many kept and why, or why the folder could not be listed or renamed in.
void NotificationOfRun(std::span<const FolderSummary> summaries, bool dry_run,
                       Notification& notification);

// Sets `notification` to say that the run renamed nothing because of the usage error `error`.
void NotificationOfUsageError(std::string_view error, Notification& notification);

// Sets `shown` to `text` as a notification can show it whatever bytes it holds: valid UTF-8 with
// every control character and every byte that is not part of a UTF-8 sequence written as \xNN,
// so that one line of text stays one line; with `markup`, also "&", "<" and ">" written as the
// entities the notification service's body markup reads as those characters.
void NotificationText(std::string_view text, bool markup, std::string& shown);

// Sets `escaped` to `text` with every backslash doubled: notify-send reads C escapes in the body
// it is given (g_strcompress), which would turn a name's "\\n" into a line break.
void DoubleBackslashes(std::string_view text, std::string& escaped);

// Sets `literal` to `text` (valid UTF-8) as a GVariant text-format string literal, which gdbus
// reads back as exactly `text`, never as another type or several values.
void GVariantStringLiteral(std::string_view text, std::string& literal);

// Reads the id of a notification from what its sender printed: notify-send --print-id's number,
// or gdbus's reply to Notify, "(uint32 7,)". 0 where `printed` holds none.
std::uint32_t NotificationIdIn(std::string_view printed);

namespace platform {

class RunningNotification;

#ifndef _WIN32
// The notification that says a run is under way, shown and updated in place without waiting:
// each sender runs beside the run and is looked at again on the next update, which is passed
// over while it still runs. Everything an update needs is made here, so that an update, made
// between renames, allocates nothing.
class RunningNotification final : public ProgressView {
 public:
  RunningNotification();
  // Stops a sender still running.
  ~RunningNotification() override;
  RunningNotification(const RunningNotification&) = delete;
  RunningNotification& operator=(const RunningNotification&) = delete;
  RunningNotification(RunningNotification&&) = delete;
  RunningNotification& operator=(RunningNotification&&) = delete;

  void Show(std::string_view text) override;

  // Waits for the sender still running, for `milliseconds` at most (then stops it), and returns
  // the id of the notification shown, or 0 where none is known to be.
  std::uint32_t Finish(int milliseconds);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
#endif

// Shows `notification` on the desktop, each line made safe for showing first, in place of the
// notification `running` shows if it is given and has shown one. Returns false when no way to
// show it worked; nothing is printed here.
bool ShowNotification(const Notification& notification, RunningNotification* running = nullptr);

}  // namespace platform

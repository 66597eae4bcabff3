#include "progress.h"

#include <algorithm>
#include <charconv>

#include "i18n.h"

namespace {

// Room for every text Describe makes: five numbers of 20 digits at most and the words around
// them, in any language, with room to spare.
constexpr std::size_t kTextRoom = 512;

// A count written in decimal digits, without allocating.
class Digits {
 public:
  explicit Digits(std::uint64_t value) {
    end_ = std::to_chars(digits_.data(), digits_.data() + digits_.size(), value).ptr;
  }
  [[nodiscard]] std::string_view View() const {
    return {digits_.data(), static_cast<std::size_t>(end_ - digits_.data())};
  }

 private:
  std::array<char, 24> digits_{};
  char* end_ = nullptr;
};

// Time left of this many seconds or more is told in minutes.
constexpr std::int64_t kMinutesFrom = 100;

}  // namespace

Progress::Progress(ProgressClock clock, std::size_t named_folders, bool dry_run)
    : clock_(clock),
      start_(clock()),
      named_folders_(named_folders),
      // TRANSLATORS: a progress line: which folder of how many, how many entries are done, and
      // how many of them were renamed. More parts may follow, each beginning with ", ".
      folder_of_(dry_run ? i18n::Translate("folder %1$s/%2$s: %3$s done, %4$s to rename")
                         : i18n::Translate("folder %1$s/%2$s: %3$s done, %4$s renamed")),
      // TRANSLATORS: a progress line where the number of folders is not known (with -r).
      folder_(dry_run ? i18n::Translate("folder %1$s: %2$s done, %3$s to rename")
                      : i18n::Translate("folder %1$s: %2$s done, %3$s renamed")),
      // TRANSLATORS: a part of a progress line: entries done a second.
      rate_(i18n::Translate(", %s/s")),
      // TRANSLATORS: a part of a progress line: entries still to do in the folder at hand.
      left_in_folder_(i18n::Translate(", %s left here")),
      // TRANSLATORS: after the entries left in a folder: about how long they take, in seconds.
      time_left_(i18n::Translate(" (~%s s)")),
      // TRANSLATORS: the same, in minutes.
      time_left_minutes_(i18n::Translate(" (~%s min)")) {
  text_.reserve(kTextRoom);
  part_.reserve(kTextRoom);
}

void Progress::AddView(ProgressView& view, ProgressPace pace) {
  if (views_ == channels_.size()) return;
  channels_[views_++] = Channel{&view, pace.interval, start_ + pace.delay};
}

void Progress::BeginFolder() {
  ++folders_begun_;
  in_folder_ = false;
  Tick();
}

void Progress::FolderListed(std::size_t pairs) {
  left_ = pairs;
  in_folder_ = true;
  Tick();
}

void Progress::EntryDone(bool renamed) {
  ++entries_done_;
  if (renamed) ++renamed_;
  if (left_ != 0) --left_;
  Tick();
}

void Progress::EndFolder() {
  in_folder_ = false;
  left_ = 0;
  Tick();
}

void Progress::PassFolder() {
  ++folders_begun_;
  Tick();
}

void Progress::Tick() {
  if (views_ == 0) return;
  const std::int64_t now = clock_();
  bool described = false;
  for (std::size_t i = 0; i < views_; ++i) {
    Channel& channel = channels_[i];
    if (now < channel.next) continue;
    if (!described) Describe(now, text_);
    described = true;
    channel.view->Show(text_);
    channel.next = now + channel.interval;
    shown_ = true;
  }
}

void Progress::Describe(std::int64_t now, std::string& text) const {
  // The folder at hand, or the last one done; the first before any is begun.
  const std::size_t folder = std::max<std::size_t>(folders_begun_, 1);
  const Digits folder_digits(folder);
  const Digits done_digits(entries_done_);
  const Digits renamed_digits(renamed_);
  if (named_folders_ != 0) {
    const Digits named_digits(named_folders_);
    i18n::Format(
        folder_of_,
        {folder_digits.View(), named_digits.View(), done_digits.View(), renamed_digits.View()},
        text);
  } else {
    i18n::Format(folder_, {folder_digits.View(), done_digits.View(), renamed_digits.View()}, text);
  }
  const std::int64_t elapsed = now - start_;
  const bool timed = elapsed > 0 && entries_done_ != 0;
  if (timed) {
    const auto rate = static_cast<std::uint64_t>(static_cast<double>(entries_done_) * 1000.0 /
                                                 static_cast<double>(elapsed));
    i18n::Format(rate_, {Digits(rate).View()}, part_);
    text += part_;
  }
  if (!in_folder_ || left_ == 0) return;
  i18n::Format(left_in_folder_, {Digits(left_).View()}, part_);
  text += part_;
  if (!timed) return;
  // At the rate of the run so far, rounded up: "about 0 s" would say that nothing is left.
  const double seconds_left = static_cast<double>(left_) * static_cast<double>(elapsed) / 1000.0 /
                              static_cast<double>(entries_done_);
  auto seconds = static_cast<std::int64_t>(seconds_left);
  if (static_cast<double>(seconds) < seconds_left) ++seconds;
  if (seconds < kMinutesFrom) {
    i18n::Format(time_left_, {Digits(static_cast<std::uint64_t>(seconds)).View()}, part_);
  } else {
    const std::int64_t minutes = (seconds + 59) / 60;
    i18n::Format(time_left_minutes_, {Digits(static_cast<std::uint64_t>(minutes)).View()}, part_);
  }
  text += part_;
}

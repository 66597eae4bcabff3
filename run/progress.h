#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Somewhere the progress of a long run is shown: a terminal's line, a notification.
class ProgressView {
 public:
  ProgressView() = default;
  virtual ~ProgressView() = default;
  ProgressView(const ProgressView&) = delete;
  ProgressView& operator=(const ProgressView&) = delete;
  ProgressView(ProgressView&&) = delete;
  ProgressView& operator=(ProgressView&&) = delete;

  // Shows `text` (valid UTF-8, one line, without the program's name) in place of the text shown
  // before. Called on the run's own thread, between renames: it must not wait.
  virtual void Show(std::string_view text) = 0;
};

// When a view is first shown, and how often after that at most, in milliseconds.
struct ProgressPace {
  std::int64_t delay = 0;
  std::int64_t interval = 0;
};

// Milliseconds on a clock that never goes back; where they start does not matter.
using ProgressClock = std::int64_t (*)();

// Counts what a run has done and, as the paces of its views come due, has them show it. One clock
// read per call; nothing allocated after the constructor, so that it may be told of renames
// from inside the rename pass.
class Progress {
 public:
  // A run over `named_folders` folders (0 where their number is not known, as with -r); `dry_run`
  // says "to rename" for "renamed". The run begins now, by `clock`.
  Progress(ProgressClock clock, std::size_t named_folders, bool dry_run);

  // Adds `view` (which must outlive this), shown from `pace.delay` after the run began, and then
  // every `pace.interval` at most. Up to kViews views.
  void AddView(ProgressView& view, ProgressPace pace);

  // A folder is begun: its listing comes next.
  void BeginFolder();
  // The folder begun last is listed: `pairs` entries are to be renamed in it.
  void FolderListed(std::size_t pairs);
  // One entry of the folder is done; `renamed` when it got (with --dry-run: would get) its name.
  void EntryDone(bool renamed);
  // The folder begun last is done.
  void EndFolder();
  // A folder named is passed over (named twice, or not opened): one fewer is to come.
  void PassFolder();

  // True when some view has been shown.
  [[nodiscard]] bool Shown() const { return shown_; }

  // Sets `text` to what the run has done by `now`: which folder, how many entries done and
  // renamed, how many a second, and in the folder at hand how many are left and about how long
  // they take.
  void Describe(std::int64_t now, std::string& text) const;

  static constexpr std::size_t kViews = 2;

 private:
  struct Channel {
    ProgressView* view = nullptr;
    std::int64_t interval = 0;
    std::int64_t next = 0;  // when it is due
  };

  void Tick();

  ProgressClock clock_;
  std::int64_t start_;
  std::size_t named_folders_;
  std::size_t folders_begun_ = 0;  // and passed over
  std::size_t entries_done_ = 0;
  std::size_t renamed_ = 0;
  std::size_t left_ = 0;    // in the folder at hand
  bool in_folder_ = false;  // between FolderListed and EndFolder
  bool shown_ = false;
  std::array<Channel, kViews> channels_{};
  std::size_t views_ = 0;
  // In the user's language, looked up before the run: gettext allocates on its first lookup.
  const char* folder_of_;
  const char* folder_;
  const char* rate_;
  const char* left_in_folder_;
  const char* time_left_;
  const char* time_left_minutes_;
  std::string text_;
  mutable std::string part_;
};

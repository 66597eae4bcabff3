#include "notify.h"

#include <cstddef>
#include <utility>

#include "i18n.h"
#include "translit.h"

namespace {

// The notification service takes only valid UTF-8 (what GLib accepts, RFC 3629's rules): the
// rest is shown escaped, byte by byte.
std::size_t ValidSequenceLength(std::string_view text) { return Utf8SequenceLength(text, 0); }

}  // namespace

void NotificationText(std::string_view text, bool markup, std::string& shown) {
  shown.clear();
  while (!text.empty()) {
    const std::size_t length = ValidSequenceLength(text);
    const auto lead = static_cast<unsigned char>(text[0]);
    if (length == 0) {
      AppendEscapedByte(lead, shown);
      text.remove_prefix(1);
      continue;
    }
    // C0 controls and DEL, and the C1 controls U+0080 to U+009F (C2 80 to C2 9F), which some
    // programs also take as line breaks.
    const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F;
    if (lead < 0x20 || lead == 0x7F || c1) {
      for (std::size_t i = 0; i < length; ++i) {
        AppendEscapedByte(static_cast<unsigned char>(text[i]), shown);
      }
    } else if (markup && lead == '&') {
      shown += "&amp;";
    } else if (markup && lead == '<') {
      shown += "&lt;";
    } else if (markup && lead == '>') {
      shown += "&gt;";
    } else {
      shown += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
}

namespace {

// The folders a notification names, one line each; the rest are counted in one more line. A
// body as long as 2,500 folders' names is more than one argument of notify-send may hold
// (128 KiB on Linux), and shows nothing at all.
constexpr std::size_t kShownFolders = 10;
// The longest path a line shows, in bytes: a path can be 4,096 bytes, and its escapes four times
// as many.
constexpr std::size_t kLongestShownPath = 300;

// Cuts `line` to `most` bytes at most, at the start of a character, with "…" in place of what is
// left out.
void CutLine(std::size_t most, std::string& line) {
  if (line.size() <= most) return;
  std::size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0U) == 0x80U) --end;
  line.resize(end);
  line += "\u2026";
}

}  // namespace

void NotificationOfRun(std::span<const FolderSummary> summaries, bool dry_run,
                       Notification& notification) {
  notification.lines.clear();
  FolderTally total;
  std::size_t not_listed = 0;
  std::string tally;
  for (const FolderSummary& folder : summaries) {
    const bool shown = notification.lines.size() < kShownFolders;
    std::string line;
    if (shown) {
      AppendEscaped(folder.folder, line);
      CutLine(kLongestShownPath, line);
    }
    line += ": ";
    if (folder.failure != platform::OpenFailure::kNone) {
      ++not_listed;
      // TRANSLATORS: after a folder's name and ": "; %s is why it could not be listed.
      i18n::Format(i18n::Translate("cannot list it (%s), nothing renamed"),
                   {ReasonFor(folder.failure)}, tally);
      line += tally;
    } else if (folder.tally[EntryOutcome::kRenamed] == 0 &&
               folder.tally[EntryOutcome::kNotPermitted] != 0) {
      // Every rename refused alike: the folder is read-only, or not the user's.
      // TRANSLATORS: after a folder's name and ": "; %s is "permission denied".
      i18n::Format(i18n::Translate("cannot rename in it (%s), nothing renamed"),
                   {ReasonFor(EntryOutcome::kNotPermitted)}, tally);
      line += tally;
    } else {
      DescribeTally(folder.tally, dry_run, tally);
      line += tally;
    }
    total.Add(folder.tally);
    if (shown) notification.lines.push_back(std::move(line));
  }
  if (summaries.size() > notification.lines.size()) {
    const std::size_t more = summaries.size() - notification.lines.size();
    std::string and_more;
    i18n::Format(i18n::TranslatePlural("and %s more folder", "and %s more folders", more),
                 {std::to_string(more)}, and_more);
    notification.lines.push_back(std::move(and_more));
  }

  notification.summary = "mp3translit: ";
  if (not_listed == summaries.size()) {
    notification.summary += i18n::Translate("nothing renamed");
    return;
  }
  DescribeTally(total, dry_run, tally);
  notification.summary += tally;
  if (not_listed != 0) {
    i18n::Format(i18n::TranslatePlural("%s folder not listed", "%s folders not listed", not_listed),
                 {std::to_string(not_listed)}, tally);
    notification.summary += "; ";
    notification.summary += tally;
  }
}

void NotificationOfUsageError(std::string_view error, Notification& notification) {
  notification.summary = "mp3translit: ";
  notification.summary += i18n::Translate("nothing renamed");
  notification.lines.assign(1, std::string(error));
}

void DoubleBackslashes(std::string_view text, std::string& escaped) {
  escaped.clear();
  for (const char c : text) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
}

void GVariantStringLiteral(std::string_view text, std::string& literal) {
  literal.clear();
  literal += '\'';
  for (const char c : text) {
    // A line break as an escape: the body's lines are joined by them.
    if (c == '\n') {
      literal += "\\n";
      continue;
    }
    if (c == '\'' || c == '\\') literal += '\\';
    literal += c;
  }
  literal += '\'';
}

std::uint32_t NotificationIdIn(std::string_view printed) {
  constexpr std::string_view kGdbusType = "uint32 ";
  if (const std::size_t at = printed.find(kGdbusType); at != std::string_view::npos) {
    printed.remove_prefix(at + kGdbusType.size());
  }
  std::uint64_t id = 0;
  std::size_t digits = 0;
  for (; digits < printed.size() && printed[digits] >= '0' && printed[digits] <= '9'; ++digits) {
    id = id * 10 + static_cast<std::uint64_t>(printed[digits] - '0');
    if (id > 0xFFFFFFFFU) return 0;
  }
  // Nothing but the number and its line's end, or gdbus's ",)".
  const std::string_view rest = printed.substr(digits);
  if (digits == 0 || !(rest.empty() || rest == "\n" || rest.starts_with(",)"))) return 0;
  return static_cast<std::uint32_t>(id);
}

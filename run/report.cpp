#include "report.h"

#include <algorithm>
#include <array>

#include "i18n.h"
#include "translit.h"

namespace {

// Windows holds no backslash in a name, so there it separates folders only and is shown as it is.
#ifdef _WIN32
constexpr char kSeparator = '\\';
constexpr bool kEscapeBackslash = false;
#else
constexpr char kSeparator = '/';
constexpr bool kEscapeBackslash = true;
#endif

// The code point of the valid UTF-8 sequence of `length` bytes at the start of `text`.
char32_t CodePointOf(std::string_view text, std::size_t length) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
  };
  if (length == 1) return byte(0);
  constexpr std::array<char32_t, 5> kLeadBits = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t code = byte(0) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) code = (code << 6U) | (byte(i) & 0x3FU);
  return code;
}

// Unicode's format characters (category Cf): invisible, and the bidirectional ones among them
// (U+202A to U+202E, U+2066 to U+2069) show the rest of a line reversed, so that
// "Кино\u{202E}3pm.Ж" reads as a name ending in ".mp3".
bool IsFormatCharacter(char32_t code) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  constexpr auto kFormat = std::to_array<Range>({
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  });
  return std::any_of(kFormat.begin(), kFormat.end(),
                     [&](const Range& range) { return code >= range.first && code <= range.last; });
}

void AppendCodePoint(char32_t code, std::string& line) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  line += "\\u{";
  int shift = code > 0xFFFFF ? 20 : (code > 0xFFFF ? 16 : 12);
  for (; shift >= 0; shift -= 4) line += kDigits[(code >> static_cast<unsigned>(shift)) & 0xFU];
  line += '}';
}

// Gives a folder's path, unless empty (the working folder), one separator at its end, however
// many the user typed ("a//"), so that a name inside it reads "a/Диск.mp3".
void EndWithOneSeparator(std::string& path) {
  if (path.empty()) return;
  while (path.size() > 1 && path.back() == kSeparator && path[path.size() - 2] == kSeparator) {
    path.pop_back();
  }
  if (path.back() != kSeparator) path += kSeparator;
}

// Appends the valid character of `length` bytes at `at` in `text`, escaped where it could be
// misread: an invisible format character, the ">" of an arrow, a backslash.
void AppendCharacter(std::string_view text, std::size_t at, std::size_t length, std::string& line) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (length > 1 && IsFormatCharacter(CodePointOf(text.substr(at), length))) {
    AppendCodePoint(CodePointOf(text.substr(at), length), line);
    return;
  }
  // A name's own " -> " must not pass for the arrow between the old name and the new.
  if (byte == '>' && at > 0 && text[at - 1] == '-') {
    AppendEscapedByte(byte, line);
    return;
  }
  if (byte == '\\' && kEscapeBackslash) line += '\\';
  line.append(text.substr(at, length));
}

using i18n::Format;
using i18n::Translate;
using i18n::TranslatePlural;

void AppendPart(std::string_view part, std::string& text) {
  if (!text.empty() && text.back() != '(') text += ", ";
  text += part;
}

// `pattern`, a count's words with %s for the count, unless the count is 0.
void AppendCount(std::size_t count, const char* pattern, std::string& text) {
  if (count == 0) return;
  std::string part;
  Format(pattern, {std::to_string(count)}, part);
  AppendPart(part, text);
}

void AppendReasonCount(std::size_t count, EntryOutcome outcome, std::string& text) {
  if (count == 0) return;
  std::string part;
  // TRANSLATORS: a count and the reason why that many entries were kept, in a tally such as
  // "8 kept (1 name taken, 7 permission denied)"; a language may put the count after the reason.
  Format(Translate("%1$s %2$s"), {std::to_string(count), ReasonFor(outcome)}, part);
  AppendPart(part, text);
}

// Why an entry was kept, in the order a tally names the reasons: every outcome but kRenamed, each
// once (checked below), so that a new outcome is counted, named and tallied once it is here.
struct OutcomeWords {
  EntryOutcome outcome;
  const char* reason;  // in English, translated where it is shown
};
constexpr auto kOutcomeWords = std::to_array<OutcomeWords>({
    {EntryOutcome::kNameTaken, i18n::ToTranslate("name taken")},
    {EntryOutcome::kTakenByEarlierEntry, i18n::ToTranslate("same Latin name as an earlier entry")},
    {EntryOutcome::kNotUtf8, i18n::ToTranslate("not valid UTF-8")},
    {EntryOutcome::kNameTooLong, i18n::ToTranslate("too long for the file system")},
    {EntryOutcome::kNotPermitted, i18n::ToTranslate("permission denied")},
    {EntryOutcome::kGone, i18n::ToTranslate("no longer there")},
    {EntryOutcome::kLinkFollowed, i18n::ToTranslate("a link, which Wine's rename would follow")},
    {EntryOutcome::kFailed, i18n::ToTranslate("rename refused")},
});
static_assert(kOutcomeWords.size() == kEntryOutcomeCount - 1);
static_assert([] {
  std::array<bool, kEntryOutcomeCount> named{};
  named[static_cast<std::size_t>(EntryOutcome::kRenamed)] = true;
  for (const OutcomeWords& each : kOutcomeWords) {
    if (named[static_cast<std::size_t>(each.outcome)]) return false;
    named[static_cast<std::size_t>(each.outcome)] = true;
  }
  return true;
}());

}  // namespace

void FolderTally::Add(const FolderTally& other) {
  for (std::size_t k = 0; k < entries.size(); ++k) entries[k] += other.entries[k];
  folders_not_listed += other.folders_not_listed;
}

std::size_t FolderTally::Kept() const {
  std::size_t kept = 0;
  for (const OutcomeWords& each : kOutcomeWords) kept += (*this)[each.outcome];
  return kept;
}

std::string_view ReasonFor(EntryOutcome outcome) {
  for (const OutcomeWords& each : kOutcomeWords) {
    if (each.outcome == outcome) return Translate(each.reason);
  }
  return "";
}

std::string_view ReasonFor(platform::OpenFailure failure) {
  switch (failure) {
    case platform::OpenFailure::kNone:
      return "";
    case platform::OpenFailure::kMissing:
      return Translate("no such file or folder");
    case platform::OpenFailure::kNotAFolder:
      return Translate("not a folder");
    case platform::OpenFailure::kNameTooLong:
      return Translate("name too long");
    case platform::OpenFailure::kLinkLoop:
      return Translate("too many levels of symbolic links");
    case platform::OpenFailure::kNotPermitted:
      return Translate("permission denied");
    case platform::OpenFailure::kTooManyOpen:
      return Translate("too many folders open at once");
    case platform::OpenFailure::kOutOfMemory:
      return Translate("out of memory");
    case platform::OpenFailure::kMayBeLink:
      return Translate("on SMB a symbolic link on the server looks like a folder");
    case platform::OpenFailure::kReadFailed:
      return Translate("read error");
    case platform::OpenFailure::kSystemFolder:
      return Translate("the Windows folder is never renamed in");
    case platform::OpenFailure::kOther:
      return Translate("cannot be opened");
  }
  return "";
}

void DescribeTally(const FolderTally& tally, bool dry_run, std::string& text) {
  text.clear();
  const std::size_t renamed = tally[EntryOutcome::kRenamed];
  AppendCount(renamed,
              dry_run ? TranslatePlural("%s to rename", "%s to rename", renamed)
                      : TranslatePlural("%s renamed", "%s renamed", renamed),
              text);
  if (tally.Kept() != 0) {
    const std::size_t kept = tally.Kept();
    std::string part;
    Format(dry_run ? TranslatePlural("%s to keep", "%s to keep", kept)
                   : TranslatePlural("%s kept", "%s kept", kept),
           {std::to_string(kept)}, part);
    AppendPart(part + " (", text);
    for (const OutcomeWords& each : kOutcomeWords) {
      AppendReasonCount(tally[each.outcome], each.outcome, text);
    }
    text += ')';
  }
  if (text.empty()) text = Translate("nothing to rename");
  if (tally.folders_not_listed != 0) {
    std::string part;
    Format(TranslatePlural("%s subfolder could not be opened", "%s subfolders could not be opened",
                           tally.folders_not_listed),
           {std::to_string(tally.folders_not_listed)}, part);
    text += "; ";
    text += part;
  }
}

void JoinShown(std::string_view folder, std::string_view name, std::string& path) {
  path.assign(folder);
  EndWithOneSeparator(path);
  path.append(name);
}

void AppendEscaped(std::string_view text, std::string& line) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8SequenceLength(text, at);
    // C1 controls (U+0080..U+009F, C2 80..C2 9F) and the line and paragraph separators
    // (U+2028, U+2029) break or hide a line in a terminal as surely as a newline does.
    const bool is_control =
        byte < 0x20 || byte == 0x7F ||
        (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) ||
        (length == 3 && text.substr(at, 2) == "\xE2\x80" &&
         (text[at + 2] == '\xA8' || text[at + 2] == '\xA9'));
    if (length == 0 || is_control) {
      const std::size_t bytes = length == 0 ? 1 : length;
      for (std::size_t k = 0; k < bytes; ++k) {
        const auto each = static_cast<unsigned char>(text[at + k]);
        if (each == '\n') {
          line += "\\n";
        } else if (each == '\t') {
          line += "\\t";
        } else {
          AppendEscapedByte(each, line);
        }
      }
      at += bytes;
      continue;
    }
    AppendCharacter(text, at, length, line);
    at += length;
  }
}

Report::Report(bool list_entries, bool dry_run, bool keep_tallies)
    : list_entries_(list_entries), keep_tallies_(keep_tallies) {
  // Looked up here, not in Entry: gettext allocates the first time it meets a message.
  // TRANSLATORS: the first word of a line of -v, "renamed: OLD -> NEW"; ": " follows.
  renamed_word_ = dry_run ? Translate("would rename") : Translate("renamed");
  // TRANSLATORS: the first word of a line of -v, "kept: OLD -> NEW (REASON)"; ": " follows.
  kept_word_ = dry_run ? Translate("would keep") : Translate("kept");
  for (std::size_t i = 0; i < reasons_.size(); ++i) {
    reasons_[i] = ReasonFor(static_cast<EntryOutcome>(i));
  }
}

void Report::Reserve(std::size_t folders) { summaries_.reserve(folders); }

void Report::BeginNamedFolder(std::string_view folder) {
  summaries_.push_back(FolderSummary{std::string(folder), platform::OpenFailure::kNone, {}});
}

void Report::NamedFolderFailed(platform::OpenFailure failure) {
  if (summaries_.empty()) return;
  summaries_.back().failure = failure;
  WriteError(Translate("cannot list '%s': %s"), summaries_.back().folder, ReasonFor(failure));
}

void Report::BeginFolder(std::string_view shown, std::size_t longest_name) {
  folder_tally_ = {};
  shown_.assign(shown);
  EndWithOneSeparator(shown_);
  // Each byte escapes to four at most; the rest is the words around the names.
  constexpr std::size_t kWords = 80;
  line_.reserve(4 * (shown_.size() + longest_name) * 2 + kWords);
}

void Report::Entry(std::string_view name, std::string_view latin, EntryOutcome outcome) {
  folder_tally_.Count(outcome);
  if (!list_entries_) return;
  line_.clear();
  line_ += outcome == EntryOutcome::kRenamed ? renamed_word_ : kept_word_;
  line_ += ": ";
  AppendEscaped(shown_, line_);
  AppendEscaped(name, line_);
  if (outcome != EntryOutcome::kNotUtf8) {
    line_ += " -> ";
    AppendEscaped(shown_, line_);
    AppendEscaped(latin, line_);
  }
  if (outcome != EntryOutcome::kRenamed) {
    line_ += " (";
    line_ += reasons_[static_cast<std::size_t>(outcome)];
    line_ += ')';
  }
  line_ += '\n';
  platform::Write(platform::Stream::kOutput, line_);
}

void Report::EndFolder() {
  // A read-only folder (or one not the user's) refuses every rename alike: one line for it.
  if (folder_tally_[EntryOutcome::kNotPermitted] != 0 &&
      folder_tally_[EntryOutcome::kRenamed] == 0) {
    std::string_view shown = shown_;
    if (shown.size() > 1 && shown.back() == kSeparator) shown.remove_suffix(1);
    WriteError(Translate("cannot rename in '%s': %s"), shown.empty() ? "." : shown,
               ReasonFor(EntryOutcome::kNotPermitted));
  }
  if (!summaries_.empty()) summaries_.back().tally.Add(folder_tally_);
  folder_tally_ = {};
}

void Report::ListingCutShort(std::string_view shown, platform::OpenFailure failure) {
  std::string_view folder = shown;
  if (folder.size() > 1 && folder.back() == kSeparator) folder.remove_suffix(1);
  WriteError(Translate("cannot list '%s' to its end: %s"), folder.empty() ? "." : folder,
             ReasonFor(failure));
}

void Report::SubfolderFailed(std::string_view shown, platform::OpenFailure failure) {
  if (!summaries_.empty()) ++summaries_.back().tally.folders_not_listed;
  WriteError(failure == platform::OpenFailure::kMayBeLink ? Translate("not entering '%s': %s")
                                                          : Translate("cannot list '%s': %s"),
             shown, ReasonFor(failure));
}

void Report::WriteError(const char* pattern, std::string_view shown, std::string_view reason) {
  std::string escaped;
  AppendEscaped(shown, escaped);
  std::string message;
  Format(pattern, {escaped, reason}, message);
  platform::Write(platform::Stream::kError, "mp3translit: " + message + "\n");
}

void AppendEscapedByte(unsigned char byte, std::string& line) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  line += "\\x";
  line += kDigits[byte >> 4U];
  line += kDigits[byte & 0xFU];
}

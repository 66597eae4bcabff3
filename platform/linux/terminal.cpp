#include "terminal.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace platform {
namespace {

// The terminal sequence that erases from the cursor to the end of its line (ECMA-48 EL).
constexpr std::string_view kEraseToEnd = "\x1b[K";

// Columns to assume where the terminal does not say how wide it is.
constexpr std::size_t kDefaultColumns = 80;

// The progress line as last shown, in fixed room: shown between renames, it must not allocate.
struct ProgressLine {
  std::array<char, 1024> text{};
  std::size_t size = 0;
  bool known = false;           // whether standard error's kind below has been looked at
  bool terminal = false;        // standard error is a terminal
  bool same_as_output = false;  // and standard output is the same terminal
  bool drawn = false;           // the line is on the terminal now
  bool any_record = false;      // (not a terminal) a record was written
};

ProgressLine& Line() {
  static ProgressLine line;
  return line;
}

void Put(std::string_view bytes) { (void)std::fwrite(bytes.data(), 1, bytes.size(), stderr); }

void LookAtStandardError(ProgressLine& line) {
  if (line.known) return;
  line.known = true;
  line.terminal = isatty(STDERR_FILENO) == 1;
  struct stat error {};
  struct stat output {};
  line.same_as_output = line.terminal && isatty(STDOUT_FILENO) == 1 &&
                        fstat(STDERR_FILENO, &error) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
                        error.st_rdev == output.st_rdev;
}

// The length of the start of `text` that fits in `columns` columns, one a character, cut at the
// start of a character; one column is left free, where some terminals wrap at once.
std::size_t FittingLength(std::string_view text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U) continue;
    if (++characters == columns) return at;
  }
  return text.size();
}

std::size_t TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
}

void Draw(ProgressLine& line) {
  const std::string_view text(line.text.data(), line.size);
  Put("\r");
  Put(text.substr(0, FittingLength(text, TerminalColumns())));
  Put(kEraseToEnd);
  line.drawn = true;
}

void Erase(ProgressLine& line) {
  if (!line.drawn) return;
  Put("\r");
  Put(kEraseToEnd);
  line.drawn = false;
}

bool Breaks(const ProgressLine& line, Stream stream) {
  return line.terminal && (stream == Stream::kError || line.same_as_output);
}

}  // namespace

namespace linux_terminal {

void BeforeWrite(Stream stream) {
  ProgressLine& line = Line();
  // The text stays, for AfterWrite to draw again.
  if (Breaks(line, stream)) Erase(line);
}

void AfterWrite(Stream stream) {
  ProgressLine& line = Line();
  if (line.size == 0 || line.drawn || !Breaks(line, stream)) return;
  // What was written must be on the terminal before the line is drawn below it.
  if (stream == Stream::kOutput) (void)std::fflush(stdout);
  Draw(line);
}

}  // namespace linux_terminal

std::int64_t MonotonicMilliseconds() {
  // The coarse clock is read without a system call, in a few nanoseconds, and is as fine as a
  // progress line needs (a few milliseconds).
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  constexpr std::int64_t kThousand = 1000;
  constexpr std::int64_t kMillion = 1000000;
  return static_cast<std::int64_t>(now.tv_sec) * kThousand + now.tv_nsec / kMillion;
}

bool IsTerminal(Stream stream) {
  return isatty(stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

bool IsPipe(Stream stream) {
  struct stat status {};
  if (fstat(stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO, &status) != 0) return false;
  return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

void ShowProgress(std::string_view text) {
  ProgressLine& line = Line();
  LookAtStandardError(line);
  line.size = text.copy(line.text.data(), line.text.size());
  if (line.terminal) {
    Draw(line);
    return;
  }
  Put(std::string_view(line.text.data(), line.size));
  Put("\r");
  line.any_record = true;
}

void EraseProgress() {
  ProgressLine& line = Line();
  line.size = 0;
  if (line.terminal) {
    Erase(line);
    return;
  }
  if (line.any_record) Put("\n");
  line.any_record = false;
}

}  // namespace platform

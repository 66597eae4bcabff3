#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform.h"
#include "report.h"
#include "run.h"

namespace {

// Ends the run from inside the failed allocation instead of letting it throw std::bad_alloc: with
// memory that short, the C++ runtime can lack the room to allocate the exception itself (its
// emergency pool is allocated at start-up and may have failed too) and aborts with a signal.
// Nothing has been renamed in the folder at hand when this runs, because the rename pass never
// allocates. Nothing needs releasing either: the system closes the folders and frees the memory
// as the process ends.
[[noreturn]] void ReportOutOfMemory() {
  platform::ReportFatalError("Out of memory");
  std::_Exit(1);
}

int Show(platform::Stream stream, const std::string& text, int status) {
  platform::Write(stream, text);
  platform::ShowGathered();
  return status;
}

int UsageError(const std::string& error) {
  std::string text;
  UsageErrorText(error, text);
  return Show(platform::Stream::kError, text, 2);
}

// With no arguments, the run in the working folder, silent. Every folder named is checked before
// the first rename anywhere, so a mistyped one stops the run with nothing renamed.
int Main(const std::vector<std::string>& arguments) {
  std::set_new_handler(ReportOutOfMemory);
  CommandLine command_line;
  ParseCommandLine(arguments, command_line);
  std::string text;
  switch (command_line.action) {
    case CommandLine::Action::kHelp:
      HelpText(text);
      return Show(platform::Stream::kOutput, text, 0);
    case CommandLine::Action::kVersion:
      VersionText(text);
      return Show(platform::Stream::kOutput, text, 0);
    case CommandLine::Action::kUsageError:
      return UsageError(command_line.error);
    case CommandLine::Action::kRun:
      break;
  }
  for (const std::string& folder : command_line.folders) {
    if (folder.empty()) return UsageError("'': no folder named");
    const platform::OpenFailure failure = CheckFolder(folder);
    if (failure == platform::OpenFailure::kNone) continue;
    text = "cannot list '";
    AppendEscaped(folder, text);
    text += "': ";
    text += ReasonFor(failure);
    return UsageError(text);
  }
  Report report(command_line.verbose || command_line.dry_run, command_line.dry_run);
  RunFolders(command_line.folders, {command_line.dry_run, command_line.recursive}, report);
  platform::ShowGathered();
  return 0;
}

}  // namespace

#ifdef _WIN32
// Windows hands the command line over in UTF-16 (-municode): every folder name reaches the
// program exactly, whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  platform::ArgumentsAsUtf8(argc, argv, arguments);
  return Main(arguments);
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv, argv + argc)); }
#endif

/*
 * Starts a helper program through RunProgram and checks each way a run can end: a normal exit, a
 * nonzero status, a timeout and a failed start. The helper's first argument can select a
 * behaviour, such as "exit" or "sleep"; otherwise it prints its arguments one per line. Each test
 * gives the run a temporary folder to work in.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::Describe;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::TempFolder;

TEST(RunProgram, PassesArgumentsExactlyAndKeepsOutputAndErrorApart) {
  const TempFolder folder;
  ProgramOptions options;
  // What the command line's quoting rules make hard: spaces, quotes, backslashes before quotes
  // and at the end, an empty argument, and characters outside the code page.
  options.arguments = {"plain", "two words", "say \"hi\"", "back\\slash",
                       "end\\", "\\\"",      "",           "Песня 日本 ♫.mp3"};
  // The argument made of a backslash and a quote goes out as three backslashes and a quote inside
  // the outer quotes, and "end\" gets its last backslash doubled so that it does not escape the
  // closing quote.
  const ProgramRun run = RunProgram(MP3TRANSLIT_PRINT_ARGUMENTS, folder.path(), options);
  ASSERT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out,
            "plain\ntwo words\nsay \"hi\"\nback\\slash\nend\\\n\\\"\n\nПесня 日本 ♫.mp3\n");
  EXPECT_EQ(run.err, "error");
}

TEST(RunProgram, GivesTheExitStatus) {
  const TempFolder folder;
  ProgramOptions options;
  options.arguments = {"exit", "3"};
  const ProgramRun run = RunProgram(MP3TRANSLIT_PRINT_ARGUMENTS, folder.path(), options);
  EXPECT_TRUE(run.exited && run.exit_status == 3) << Describe(run);
  EXPECT_FALSE(run.SucceededSilently());
}

TEST(RunProgram, KillsARunThatOutlastsItsTimeout) {
  const TempFolder folder;
  ProgramOptions options;
  options.arguments = {"sleep"};
  options.timeout = std::chrono::milliseconds(500);
  const ProgramRun run = RunProgram(MP3TRANSLIT_PRINT_ARGUMENTS, folder.path(), options);
  EXPECT_TRUE(run.timed_out) << Describe(run);
  // RunProgram ends the process with status 255, so exited must stay false or that status would
  // pass for the program's own.
  EXPECT_FALSE(run.exited);
}

TEST(RunProgram, ReportsAStartThatFails) {
  const TempFolder folder;
  const ProgramRun run = RunProgram(folder.path() / "missing.exe", folder.path());
  // A failed CreateProcessW comes back in start_failure, not as an exception.
  EXPECT_FALSE(run.start_failure.empty());
  EXPECT_FALSE(run.SucceededSilently());
}

}  // namespace

// The child processes every suite runs its peers and programs in, on /bin/sh and friends.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "child_process.h"
#include "test_support.h"

namespace rnr::test {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, ReadsLinesAndErrorsAndReportsTheExitCode) {
  ChildOptions options;
  options.capture_stderr = true;
  ChildProcess child("/bin/sh", {"-c", "echo one; echo two >&2; echo three; printf four; exit 3"}, options);
  ASSERT_TRUE(child.Started());
  // The prefix is enough to find the line, and the whole line comes back.
  EXPECT_EQ(child.WaitForLine("thr", 10s), std::optional<std::string>("three"));
  EXPECT_EQ(child.WaitForLine("one", 10s), std::optional<std::string>("one")) << "lines are searched from the start";
  // Wait also waits for the output to end, so the exact comparisons below see all of it; "four"
  // has no line end and becomes a line only then.
  EXPECT_EQ(child.Wait(10s), 3);
  EXPECT_EQ(child.Lines(), (std::vector<std::string>{"one", "three", "four"})) << "the unterminated last line counts";
  EXPECT_EQ(child.Out(), "one\nthree\nfour");
  EXPECT_EQ(child.Err(), "two\n");
  EXPECT_FALSE(child.WaitForLine("five", 10s)) << "the output has ended: no waiting";
}

TEST(ChildProcess, WaitsEndAtTheirDeadlineAndASignalEndsTheChild) {
  ChildProcess child("/bin/sleep", {"30"});
  ASSERT_TRUE(child.Started());
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.WaitForLine("never", 100ms));
  EXPECT_FALSE(child.Wait(100ms));
  // The two waits need about 200 ms together; the bound leaves room for a slow machine yet stays
  // far below the child's 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10s), 128 + SIGTERM);
}

TEST(ChildProcess, FeedsStandardInputAndSurvivesAChildThatStoppedReading) {
  ChildOptions options;
  options.stdin_pipe = true;
  ChildProcess cat("/bin/cat", {}, options);
  ASSERT_TRUE(cat.WriteInput("hello\n"));
  EXPECT_TRUE(cat.WaitForLine("hello", 10s));
  // cat ends only when it reads the end of its input, so without this the wait below would run to
  // its deadline.
  cat.CloseInput();
  EXPECT_EQ(cat.Wait(10s), 0);

  // A child that has closed its input: writing fails instead of raising SIGPIPE in the test.
  ChildProcess gone("/bin/true", {}, options);
  // Once the child is reaped no read end of the pipe is left, so the write below meets EPIPE
  // whatever its size.
  ASSERT_EQ(gone.Wait(10s), 0);
  EXPECT_FALSE(gone.WriteInput(std::string(1 << 20, 'x')));
}

TEST(ChildProcess, RunsWithTheGivenEnvironmentAndFolderOnTopOfTheTestsOwn) {
  TempDir dir;
  ChildOptions options;
  // One name is new and the other is one that main() has already set, so both adding and replacing
  // are covered.
  options.env = {{"RNR_CHILD_VALUE", "42"}, {"CYCLONEDDS_URI", "overridden"}};
  options.cwd = dir.Path();
  ChildProcess child("/bin/sh", {"-c", "echo \"$RNR_CHILD_VALUE $CYCLONEDDS_URI\"; pwd; echo \"$PATH\""}, options);
  ASSERT_EQ(child.Wait(10s), 0);
  const std::vector<std::string> lines = child.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "42 overridden");
  EXPECT_EQ(lines[1], dir.Path());
  EXPECT_EQ(lines[2], getenv("PATH")) << "the rest of the environment is inherited";
}

TEST(ChildProcess, RunsOnATerminalOfItsOwnWhenAsked) {
  // The tests are chained with &&, so a single stream that is no terminal leaves the output empty
  // and the exit code nonzero.
  RunResult on_terminal = RunOnTerminal("/bin/sh", {"-c", "test -t 0 && test -t 1 && test -t 2 && echo terminal"});
  EXPECT_EQ(on_terminal.exit_code, 0);
  // The terminal turns "\n" into "\r\n" on output, and Out() keeps the bytes as they came.
  EXPECT_EQ(on_terminal.out, "terminal\r\n");
  RunResult piped = RunProgram("/bin/sh", {"-c", "test -t 1 || echo pipe"});
  EXPECT_EQ(piped.out, "pipe\n");
}

TEST(ChildProcess, ARunThatTakesTooLongIsKilledWithWhatItPrinted) {
  // With exec, sleep takes over the shell's process, so the kill also closes the pipe; a separate
  // sleep would hold it open and draw out the wait for the output's end.
  RunResult r = RunProgram("/bin/sh", {"-c", "echo started; exec sleep 30"}, 1s);
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(ChildProcess, GoingKillsAndReapsAChildThatStillRuns) {
  pid_t pid = -1;
  {
    ChildProcess child("/bin/sleep", {"30"});
    pid = child.Pid();
    ASSERT_GT(pid, 0);
  }
  // Signal 0 only asks whether the process exists, and a killed child that nobody reaped would
  // still be found.
  EXPECT_NE(kill(pid, 0), 0) << "no process, not even a zombie";
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, AProgramThatCannotBeStartedHasNoOutputAndNoStatus) {
  ChildProcess missing("/nonexistent/program", {});
  EXPECT_FALSE(missing.Started());
  // An empty prefix matches every line, so getting nothing shows that there is no line at all.
  EXPECT_FALSE(missing.WaitForLine("", 10s));
  EXPECT_FALSE(missing.Wait(10s));
  EXPECT_EQ(RunProgram("/nonexistent/program", {}).exit_code, -1);
}

}  // namespace
}  // namespace rnr::test

// A program run by a test in a process of its own: arguments and environment in, standard output
// read line by line on a thread of its own (so a test waits for what the program says, with a
// deadline), standard input written, signals sent, the exit awaited with a deadline.
#ifndef RNR_TESTS_CHILD_PROCESS_H
#define RNR_TESTS_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace rnr::test {

// How a child is started. Its environment is the test's own (so CYCLONEDDS_URI keeps it on
// loopback) with `env` set over it.
struct ChildOptions {
  std::vector<std::pair<std::string, std::string>> env;  // name, value
  std::string cwd;              // its working folder; empty: the test's
  bool capture_stderr = false;  // kept for Err(); otherwise it goes to the test's standard error
  bool stdin_pipe = false;      // WriteInput/CloseInput feed it; otherwise it reads /dev/null
  // Standard input, output and error on a pseudo-terminal of its own, as at an interactive
  // shell: Out() is what the terminal received (line ends as "\r\n"; Lines() drops the "\r").
  bool terminal = false;
};

// Options that keep the program's standard error for Err(), when the test checks it.
inline ChildOptions CapturingErrors() {
  ChildOptions options;
  options.capture_stderr = true;
  return options;
}

class ChildProcess {
 public:
  // Starts `program` (a path; no search in PATH) with `args` as argv[1..]. Started() tells
  // whether that worked; a child that is not started has no output and no exit status.
  ChildProcess(const std::string &program, const std::vector<std::string> &args, const ChildOptions &options = {});
  // Kills (SIGKILL) a child that still runs, reaps it and stops the reading thread.
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The first line of standard output (from the start, not only new ones) that starts with
  // `prefix`, once it is there; nothing when `timeout` passes or the output ends without one.
  std::optional<std::string> WaitForLine(std::string_view prefix, std::chrono::milliseconds timeout);
  // The same for the first line that satisfies `match`.
  std::optional<std::string> WaitForLineMatching(const std::function<bool(const std::string &)> &match,
                                                 std::chrono::milliseconds timeout);
  // Every line of standard output so far, without line ends; a last line without one counts
  // once the output has ended.
  std::vector<std::string> Lines() const;
  // True once standard output (and a captured standard error) has ended.
  bool OutputEnded() const;
  // Standard output and (with capture_stderr) standard error so far, as they came.
  std::string Out() const;
  std::string Err() const;

  // Writes to standard input (stdin_pipe), or types on the terminal (terminal); false when the
  // child no longer reads it.
  bool WriteInput(std::string_view text);
  // Closes standard input: the child reads its end.
  void CloseInput();
  // Sends a signal to a child that has not been reaped.
  void Signal(int signal_number);
  // The exit status once the child has ended within `timeout`: its exit code, or 128 + the
  // signal that ended it. Nothing when it still runs (it keeps running). Once it has ended,
  // waits a little more for the rest of its output.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Kills (SIGKILL) a child that still runs and returns its exit status.
  int Kill();

 private:
  void ReadOutput(int out_fd, int err_fd);
  void AppendOutputLocked(const char *data, size_t size);
  // Stops the reading thread (also when a grandchild keeps the pipe open) and joins it.
  void StopReading();

  pid_t pid_ = -1;
  std::optional<int> exit_status_;  // set once reaped
  bool terminal_ = false;
  int stdin_fd_ = -1;
  int wake_fd_ = -1;       // a byte written here ends the reading thread
  int wake_read_fd_ = -1;  // the reading thread's end of that pipe
  std::thread reader_;

  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  std::vector<std::string> lines_;
  std::string partial_line_;  // output after the last line end
  bool output_ended_ = false;
};

// What a program run to its end left.
struct RunResult {
  int exit_code = -1;  // as ChildProcess::Wait; 128 + 9 when it was killed for taking too long
  std::string out;
  std::string err;
};

// Runs a program to its end (killed after `timeout`), its standard error captured.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60), const std::string &cwd = "");

// Runs a program to its end on a terminal of its own (ChildOptions::terminal); `out` is what the
// terminal received, standard error included.
RunResult RunOnTerminal(const std::string &program, const std::vector<std::string> &args,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace rnr::test

#endif

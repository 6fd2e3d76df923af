// A program run as a user runs it: its own process, arguments, working folder, standard output
// and error captured, signals sent, exit code awaited with a deadline.
#ifndef RNR_TESTS_CLI_CHILD_PROCESS_H
#define RNR_TESTS_CLI_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rnr::test {

class ChildProcess {
 public:
  // Starts program with args (argv[1..]) in folder cwd (empty: the test's own). The environment
  // is the test's, so CYCLONEDDS_URI keeps the child on loopback.
  ChildProcess(const std::string &program, const std::vector<std::string> &args, const std::string &cwd = "");
  ~ChildProcess();  // kills a child that is still running
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  void Signal(int signal_number);
  // The exit code (128 + signal when killed by one), or nothing when it has not ended in time.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // True once a line of standard output starts with prefix, false when the deadline passes.
  bool WaitForOutputLine(const std::string &prefix, std::chrono::milliseconds timeout);

  std::string Out();
  std::string Err();

 private:
  void Pump(int out_fd, int err_fd);

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::thread pump_;
  std::mutex mutex_;              // guards out_, err_ and pump_done_
  std::condition_variable changed_;
  std::string out_, err_;
  bool pump_done_ = false;
};

// Runs a program to its end (killed after timeout) and returns exit code, output and errors.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
              std::chrono::milliseconds timeout = std::chrono::seconds(60), const std::string &cwd = "");

// Runs a program with a terminal as its standard input, output and error (a pseudo-terminal), as
// at an interactive shell; the output is what the terminal received.
RunResult RunOnTerminal(const std::string &program, const std::vector<std::string> &args,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace rnr::test

#endif

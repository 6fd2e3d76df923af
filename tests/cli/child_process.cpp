/*
 * Starts programs as child processes, collects what they print and turns their end into an exit
 * code. For a ChildProcess, a thread drains both pipes into strings under a mutex while the caller
 * signals, waits and reads, so a full pipe does not stall the child. Wait reaps the child and
 * stores its exit code, after which no more signals go to that pid. RunProgram wraps this into one
 * call, while RunOnTerminal reads a pseudo-terminal in the calling thread.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rnr::test {

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args, const std::string &cwd) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; a write end held there
  // would keep Pump from seeing end of file. The dup2 copies below do not carry the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  // Built before the fork, because the child of a threaded process should not allocate before
  // exec. The pointers borrow from `program` and `args`.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    // Failures after the fork show as exit codes: 126 for the folder, 127 for the program. _exit
    // skips the parent's exit handlers and its copied stdio buffers.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent's write ends must go, or Pump would not see end of file when the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  pump_ = std::thread(&ChildProcess::Pump, this, out_pipe[0], err_pipe[0]);
}

ChildProcess::~ChildProcess() {
  if (!exit_code_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  // Destroying a joinable std::thread ends the process, and Pump uses the members until it
  // returns.
  if (pump_.joinable()) pump_.join();
}

void ChildProcess::Pump(int out_fd, int err_fd) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed stream has fd -1, which poll ignores. A hang-up without POLLIN still goes on to
      // the read, which then reports the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pump_done_ = true;
  changed_.notify_all();
}

void ChildProcess::Signal(int signal_number) {
  if (!exit_code_ && pid_ > 0) kill(pid_, signal_number);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored code.
  if (exit_code_) return exit_code_;
  // A pidfd becomes readable when the child ends: a wait with a deadline, no polling loop.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    struct pollfd fd {pidfd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&fd, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    close(pidfd);
    // Nothing is reaped on a timeout, so the caller can signal the child and wait again, as
    // RunProgram does.
    if (ready == 0) return std::nullopt;
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  // A child ended by SIGKILL (9) gives 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The output is complete once the pipes are closed.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [this] { return pump_done_; });
  return exit_code_;
}

bool ChildProcess::WaitForOutputLine(const std::string &prefix, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // The prefix counts only at the start of the output or after a newline. Output that came
    // before the call counts too, and the rest of the line may not have arrived yet.
    return out_.compare(0, prefix.size(), prefix) == 0 || out_.find("\n" + prefix) != std::string::npos;
  });
}

std::string ChildProcess::Out() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ChildProcess::Err() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args, std::chrono::milliseconds timeout,
              const std::string &cwd) {
  ChildProcess child(program, args, cwd);
  RunResult result;
  std::optional<int> code = child.Wait(timeout);
  // A program that overran is killed and waited for again, so it normally reports 137 along with
  // the output it had produced.
  if (!code) {
    child.Signal(SIGKILL);
    code = child.Wait(std::chrono::seconds(10));
  }
  result.exit_code = code.value_or(-1);
  result.out = child.Out();
  result.err = child.Err();
  return result;
}

RunResult RunOnTerminal(const std::string &program, const std::vector<std::string> &args,
                        std::chrono::milliseconds timeout) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  RunResult result;
  int master = -1;
  // The child's three standard streams are one terminal, so errors arrive in `out` and `err` stays
  // empty.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Recomputed each round, so steady output does not extend the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd fd {master, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline test, which decides whether to
    // kill.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace rnr::test

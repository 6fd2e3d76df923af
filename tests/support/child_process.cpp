#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char **environ;

namespace rnr::test {

namespace {

// How long the output may still take to end once the child has been reaped: a grandchild that
// inherited the pipe could hold it open for ever.
constexpr std::chrono::seconds kOutputGrace(10);

std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>> &overrides) {
  std::vector<std::string> entries;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool overridden = false;
    for (const auto &[name, value] : overrides) {
      overridden = overridden || entry.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!overridden) entries.push_back(std::move(entry));
  }
  for (const auto &[name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char *> PointersTo(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (std::string &s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

int StatusFromWait(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// A new pseudo-terminal's master side (close-on-exec) and the path of its slave side.
bool OpenTerminal(int *master, std::string *slave_path) {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  char name[128];
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    close(fd);
    return false;
  }
  *master = fd;
  *slave_path = name;
  return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args,
                           const ChildOptions &options)
    : terminal_(options.terminal) {
  // posix_spawn, not fork: a forked copy of a test process that holds DDS threads and large
  // buffers would fault on every page they touch until the exec.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1}, wake_pipe[2] = {-1, -1};
  std::string terminal_path;
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1], wake_pipe[0],
                   wake_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
  };
  bool ready = pipe2(wake_pipe, O_CLOEXEC) == 0;
  if (options.terminal) {
    ready = ready && OpenTerminal(&out_pipe[0], &terminal_path);
  } else {
    ready = ready && pipe2(out_pipe, O_CLOEXEC) == 0;
    if (options.capture_stderr) ready = ready && pipe2(err_pipe, O_CLOEXEC) == 0;
    if (options.stdin_pipe) ready = ready && pipe2(in_pipe, O_CLOEXEC) == 0;
  }
  if (!ready) {
    close_all();
    return;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.terminal) {
    // A session of its own whose first terminal opened becomes its controlling terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal_path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  } else {
    if (options.stdin_pipe) {
      posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char *> argv = PointersTo(argv_strings);
  std::vector<std::string> env_strings = EnvironmentWith(options.env);
  std::vector<char *> envp = PointersTo(env_strings);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    close_all();
    return;
  }
  pid_ = pid;

  // The child's ends belong to the child alone: the output ends when it (and whatever it
  // started) closes them.
  for (int fd : {out_pipe[1], err_pipe[1], in_pipe[0]}) {
    if (fd >= 0) close(fd);
  }
  stdin_fd_ = in_pipe[1];
  // On a terminal, input is what is typed: written to the terminal's master side.
  if (options.terminal) stdin_fd_ = fcntl(out_pipe[0], F_DUPFD_CLOEXEC, 0);
  wake_read_fd_ = wake_pipe[0];
  wake_fd_ = wake_pipe[1];
  reader_ = std::thread(&ChildProcess::ReadOutput, this, out_pipe[0], err_pipe[0]);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_status_) Kill();
  CloseInput();
  StopReading();
}

void ChildProcess::ReadOutput(int out_fd, int err_fd) {
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}};
  int open_streams = err_fd >= 0 ? 2 : 1;
  while (open_streams > 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End of a pipe, or EIO from a terminal whose other side every process has closed.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (i == 0) {
        AppendOutputLocked(buffer, static_cast<size_t>(n));
      } else {
        err_.append(buffer, static_cast<size_t>(n));
      }
      changed_.notify_all();
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!partial_line_.empty()) lines_.push_back(std::move(partial_line_));
  partial_line_.clear();
  output_ended_ = true;
  changed_.notify_all();
}

void ChildProcess::AppendOutputLocked(const char *data, size_t size) {
  out_.append(data, size);
  partial_line_.append(data, size);
  size_t start = 0;
  for (size_t end; (end = partial_line_.find('\n', start)) != std::string::npos; start = end + 1) {
    size_t length = end - start;
    if (terminal_ && length > 0 && partial_line_[end - 1] == '\r') --length;
    lines_.push_back(partial_line_.substr(start, length));
  }
  partial_line_.erase(0, start);
}

void ChildProcess::StopReading() {
  if (!reader_.joinable()) return;
  char stop = 1;
  while (write(wake_fd_, &stop, 1) < 0 && errno == EINTR) {
  }
  reader_.join();
  // Both ends stay open until the thread is gone, so the write above never meets a closed pipe.
  close(wake_fd_);
  close(wake_read_fd_);
  wake_fd_ = wake_read_fd_ = -1;
}

std::optional<std::string> ChildProcess::WaitForLine(std::string_view prefix, std::chrono::milliseconds timeout) {
  return WaitForLineMatching([prefix](const std::string &line) { return line.compare(0, prefix.size(), prefix) == 0; },
                             timeout);
}

std::optional<std::string> ChildProcess::WaitForLineMatching(const std::function<bool(const std::string &)> &match,
                                                             std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  size_t checked = 0;
  for (;;) {
    for (; checked < lines_.size(); ++checked) {
      if (match(lines_[checked])) return lines_[checked];
    }
    if (output_ended_ || pid_ <= 0) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && checked == lines_.size()) {
      return std::nullopt;
    }
  }
}

std::vector<std::string> ChildProcess::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool ChildProcess::OutputEnded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_ended_ || pid_ <= 0;
}

std::string ChildProcess::Out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ChildProcess::Err() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

bool ChildProcess::WriteInput(std::string_view text) {
  if (stdin_fd_ < 0) return false;
  // A child that has closed its input would raise SIGPIPE in the test: keep it pending on this
  // thread, then take it back.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool written = true;
  while (!text.empty()) {
    ssize_t n = write(stdin_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (!written && errno == EPIPE) {
    const timespec no_wait{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

void ChildProcess::CloseInput() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0 && !exit_status_) kill(pid_, signal_number);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (!exit_status_) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A pidfd becomes readable when the child ends: a wait with a deadline and no polling.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) {
        if (pidfd >= 0) close(pidfd);
        return std::nullopt;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        if (pidfd >= 0) close(pidfd);
        return std::nullopt;
      }
      if (pidfd >= 0) {
        pollfd fd{pidfd, POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
      } else {
        // Kernels without pidfds: the end of a child raises no event a thread can wait on.
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
      }
    }
    if (pidfd >= 0) close(pidfd);
    exit_status_ = StatusFromWait(status);
  }
  // The output is complete once every writer has closed it.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, kOutputGrace, [this] { return output_ended_; });
  return exit_status_;
}

int ChildProcess::Kill() {
  if (pid_ <= 0) return -1;
  if (!exit_status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_status_ = StatusFromWait(status);
  }
  return *exit_status_;
}

namespace {

RunResult RunToEnd(const std::string &program, const std::vector<std::string> &args, std::chrono::milliseconds timeout,
                   const ChildOptions &options) {
  ChildProcess child(program, args, options);
  RunResult result;
  if (!child.Started()) return result;
  std::optional<int> status = child.Wait(timeout);
  result.exit_code = status ? *status : child.Kill();
  if (!status) child.Wait(std::chrono::milliseconds(0));  // what it wrote before it was killed
  result.out = child.Out();
  result.err = child.Err();
  return result;
}

}  // namespace

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     std::chrono::milliseconds timeout, const std::string &cwd) {
  ChildOptions options;
  options.capture_stderr = true;
  options.cwd = cwd;
  return RunToEnd(program, args, timeout, options);
}

RunResult RunOnTerminal(const std::string &program, const std::vector<std::string> &args,
                        std::chrono::milliseconds timeout) {
  ChildOptions options;
  options.terminal = true;
  return RunToEnd(program, args, timeout, options);
}

}  // namespace rnr::test

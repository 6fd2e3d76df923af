/*
 * Runs a child program and gathers its standard output line by line on a reader thread, while the
 * test's thread waits for a given line or for the exit. The two threads share the lines and the
 * end-of-output flag under one mutex, and a condition variable announces each change.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char **environ;

namespace rnr::test {

std::string PeerPath(std::string_view program) { return std::string(RNR_TEST_PEERS_DIR) + "/" + std::string(program); }

PeerProcess::PeerProcess(const std::string &program, const std::vector<std::string> &args) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of spawned programs. The dup2 copy on standard output
  // doesn't inherit the flag, so the child keeps just that one.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, the reader would never see end of file.
  close(pipe_fds[1]);
  if (pid <= 0) {
    close(pipe_fds[0]);
    return;
  }
  pid_ = pid;
  int read_fd = pipe_fds[0];
  reader_ = std::thread([this, read_fd] { ReadOutput(read_fd); });
}

void PeerProcess::ReadOutput(int fd) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    std::vector<std::string> complete;
    for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
      complete.push_back(pending.substr(start, newline - start));
    }
    // Keeps the unfinished tail for the next read: "ab\ncd" yields the line "ab" and leaves "cd".
    pending.erase(0, start);
    if (!complete.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto &line : complete) lines_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending.empty()) lines_.push_back(pending);
  eof_ = true;
  changed_.notify_all();
}

bool PeerProcess::WaitForLine(std::string_view prefix, std::chrono::milliseconds timeout, std::string *line) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Lines are only appended, so wakeups resume the scan here; a new call starts at 0 and also
  // finds earlier lines.
  size_t checked = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (; checked < lines_.size(); ++checked) {
      if (lines_[checked].compare(0, prefix.size(), prefix) == 0) {
        if (line != nullptr) *line = lines_[checked];
        return true;
      }
    }
    // Tested after the scan, so the last lines still count.
    if (eof_) return false;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && checked == lines_.size()) return false;
  }
}

int PeerProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        reaped_ = true;
        exit_status_ = -1;
        if (reader_.joinable()) reader_.join();
        return -1;
      }
      // A child's end raises no event that a thread can wait on portably; poll briefly.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once reaped, the pid may be reused by the system, so later calls must neither wait for nor
    // kill it.
    reaped_ = true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Joining first means that Lines() is complete when this returns.
  if (reader_.joinable()) reader_.join();
  return exit_status_;
}

std::vector<std::string> PeerProcess::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> PeerProcess::LinesStartingWith(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const std::string &line : Lines()) {
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0 && !reaped_) {
    // Killing comes before the join: the reader blocks until the pipe closes, and destroying a
    // joinable thread would terminate the program.
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
}

}  // namespace rnr::test

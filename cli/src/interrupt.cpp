#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace rnr::cli {

namespace {

int g_pipe[2] = {-1, -1};
// The handler runs on whichever thread the signal reaches (a DDS thread as often as the main
// one), so the main thread reads what it wrote through an atomic; a lock-free atomic is safe in
// a signal handler, a volatile sig_atomic_t only on the thread it interrupted.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

void OnSignal(int signal_number) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal_number);  // the first signal is the one that counts
  Wake();
}

}  // namespace

bool InstallInterruptHandlers() {
  if (g_pipe[0] < 0) {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A closed terminal (SIGHUP) ends the work like Ctrl-C does: what was recorded is saved.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // Output to a reader that went away fails quietly instead of ending the program before it saves.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

int InterruptSignal() { return g_signal.load(); }

void Wake() {
  int saved = errno;
  char byte = 1;
  // A full pipe already holds a wake-up; losing this byte loses nothing.
  ssize_t ignored = write(g_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void WaitForWake(int64_t timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  struct pollfd fd {g_pipe[0], POLLIN, 0};
  int ready = poll(&fd, 1, static_cast<int>(timeout_ms > 60000 ? 60000 : timeout_ms));
  if (ready > 0) {
    char drain[64];
    while (read(g_pipe[0], drain, sizeof drain) > 0) {
    }
  }
}

bool WaitForWakeOrInput(int input_fd, int64_t timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  struct pollfd fds[2] = {{g_pipe[0], POLLIN, 0}, {input_fd, POLLIN, 0}};
  int ready = poll(fds, 2, static_cast<int>(timeout_ms > 60000 ? 60000 : timeout_ms));
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
    char drain[64];
    while (read(g_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  return ready > 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0;
}

}  // namespace rnr::cli

#include "terminal.h"

#include <unistd.h>

#include <atomic>

namespace rnr::cli {

namespace {

// Set while a progress line is on the screen; log lines from any thread then erase it first,
// and the next tick draws it again below them.
std::atomic<bool> g_progress_shown{false};

void WriteAll(const std::string &text) {
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

bool ProgressWanted() {
  static const bool wanted = isatty(STDERR_FILENO) == 1;
  return wanted;
}

void ShowProgress(const std::string &text) {
  if (!ProgressWanted()) return;
  WriteAll("\r" + text + "\033[K");
  g_progress_shown = true;
}

void ClearProgress() {
  if (g_progress_shown.exchange(false)) WriteAll("\r\033[K");
}

void WriteErrorLine(const std::string &line) {
  std::string text = g_progress_shown.exchange(false) ? "\r\033[K" : "";
  text += line;
  text += '\n';
  WriteAll(text);
}

}  // namespace rnr::cli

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

void ThrottledProgress::Show(const std::string &text) {
  if (!wanted_) return;
  const auto now = Clock::now();
  if (now < next_) return;
  next_ = now + std::chrono::milliseconds(200);
  ShowProgress(text);
}

ThrottledProgress::~ThrottledProgress() {
  if (wanted_) ClearProgress();
}

std::string Percent(uint64_t done, uint64_t total) {
  return std::to_string(total == 0 ? 100 : static_cast<int>(100.0 * static_cast<double>(done) / total)) + "%";
}

}  // namespace rnr::cli

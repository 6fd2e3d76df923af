#include "terminal.h"

#include <fcntl.h>
#include <termios.h>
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

KeyInput::KeyInput() {
  if (isatty(STDIN_FILENO) != 1) return;
  saved_ = new struct termios;
  if (tcgetattr(STDIN_FILENO, saved_) != 0) {
    delete saved_;
    saved_ = nullptr;
    return;
  }
  struct termios raw = *saved_;
  // No line buffering and no echo; signals (Ctrl-C) stay as they are.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

KeyInput::~KeyInput() {
  if (saved_ != nullptr) {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, saved_);
    delete saved_;
  }
}

std::vector<KeyInput::Key> KeyInput::Read() {
  std::vector<Key> keys;
  if (!active_) return keys;
  char buffer[64];
  ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) return keys;
  pending_.append(buffer, static_cast<size_t>(n));
  size_t i = 0;
  while (i < pending_.size()) {
    const char c = pending_[i];
    if (c == '\033') {
      // Arrows arrive as ESC [ C / ESC [ D (or ESC O C / ESC O D); an unfinished one waits.
      if (i + 2 >= pending_.size()) break;
      const char last = pending_[i + 2];
      keys.push_back(last == 'C' ? Key::kRight : last == 'D' ? Key::kLeft : Key::kOther);
      i += 3;
      continue;
    }
    keys.push_back(c == ' ' ? Key::kSpace : c == 's' ? Key::kStep : c == 'q' ? Key::kQuit : Key::kOther);
    ++i;
  }
  pending_.erase(0, i);
  return keys;
}

}  // namespace rnr::cli

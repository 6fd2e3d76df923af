// Standard error as the user sees it: the progress line (only on a terminal) and log lines that
// do not collide with it.
#ifndef RNR_CLI_TERMINAL_H
#define RNR_CLI_TERMINAL_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct termios;

namespace rnr::cli {

// True when standard error is a terminal: only then are progress lines drawn.
bool ProgressWanted();

// Redraws the progress line in place (carriage return, text, erase to the end of the line).
void ShowProgress(const std::string &text);

// Removes the progress line so that what follows starts on a clean line.
void ClearProgress();

// Writes one whole line to standard error in a single write, after clearing a progress line.
void WriteErrorLine(const std::string &line);

// The progress line of a long piece of work: Show redraws it at most five times a second, on a
// terminal only; the line goes when the object does.
class ThrottledProgress {
 public:
  void Show(const std::string &text);
  ~ThrottledProgress();

 private:
  using Clock = std::chrono::steady_clock;
  bool wanted_ = ProgressWanted();
  Clock::time_point next_ = Clock::now() + std::chrono::milliseconds(200);
};

// "42%" of the work done.
std::string Percent(uint64_t done, uint64_t total);

// Keys pressed on the terminal that standard input is, one at a time and without echo, for as
// long as the object lives; the terminal's settings come back when it goes. Nothing happens when
// standard input is not a terminal.
class KeyInput {
 public:
  enum class Key { kNone, kSpace, kStep, kQuit, kLeft, kRight, kOther };
  KeyInput();
  ~KeyInput();
  KeyInput(const KeyInput &) = delete;
  KeyInput &operator=(const KeyInput &) = delete;

  bool active() const { return active_; }
  // The keys read from what is waiting on standard input (it does not block).
  std::vector<Key> Read();

 private:
  bool active_ = false;
  struct termios *saved_ = nullptr;  // the settings to restore
  std::string pending_;              // the start of an escape sequence read so far
};

}  // namespace rnr::cli

#endif

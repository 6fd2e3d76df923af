// Standard error as the user sees it: the progress line (only on a terminal) and log lines that
// do not collide with it.
#ifndef RNR_CLI_TERMINAL_H
#define RNR_CLI_TERMINAL_H

#include <chrono>
#include <cstdint>
#include <string>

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

}  // namespace rnr::cli

#endif

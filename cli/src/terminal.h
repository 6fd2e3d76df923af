// Standard error as the user sees it: the progress line (only on a terminal) and log lines that
// do not collide with it.
#ifndef RNR_CLI_TERMINAL_H
#define RNR_CLI_TERMINAL_H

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

}  // namespace rnr::cli

#endif

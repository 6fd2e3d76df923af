/*
 * Turns a command's error text into its one-line report and exit code.
 */
#include "commands.h"

#include "terminal.h"

namespace rnr::cli {

int Fail(std::string_view command, const std::string &message) {
  WriteErrorLine("rnr " + std::string(command) + ": " + message);
  return kExitFailure;
}

}  // namespace rnr::cli

// rnr: records a DDS domain into a record file, replays it, and shows what it holds.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "rnr/logging.h"
#include "options.h"
#include "terminal.h"

namespace {

int g_log_tag;  // its address switches the core's logging on

}  // namespace

// Parses the arguments, answers the requests that need no command, then runs the chosen command
// and returns its exit code.
int main(int argc, char **argv) {
  using namespace rnr::cli;
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseResult parsed = ParseCommandLine(args);
  const Invocation &inv = parsed.invocation;
  // parsed.invocation is filled even on an error, so the message can name the command and point to
  // its own help.
  if (!parsed.ok) {
    std::string where = inv.command == Command::kNone ? "rnr" : "rnr " + std::string(CommandName(inv.command));
    WriteErrorLine(where + ": " + parsed.error + " (see " + where + " --help)");
    return kExitUsage;
  }
  if (inv.help) {
    std::fputs(HelpText(inv.command).c_str(), stdout);
    return kExitOk;
  }
  if (inv.bash_completion) {
    std::fputs(BashCompletionScript().c_str(), stdout);
    return kExitOk;
  }
  if (inv.version) {
    std::puts("rnr 0.1");
    return kExitOk;
  }
  // The level is set before the context: a non-null context is what lets module_logger_write
  // print.
  logger_level = inv.logger_level;
  logger_context = &g_log_tag;
  // Stays the result if no case below assigns one.
  int code = kExitFailure;
  switch (inv.command) {
    case Command::kRecord: code = RunRecord(inv.record); break;
    case Command::kReplay: code = RunReplay(inv.replay); break;
    case Command::kInfo: code = RunInfo(inv.info); break;
    case Command::kDump: code = RunDump(inv.dump); break;
    case Command::kRetype: code = RunRetype(inv.retype); break;
    case Command::kTopics: code = RunTopics(inv.topics); break;
    case Command::kConvert: code = RunConvert(inv.convert); break;
    case Command::kMerge: code = RunMerge(inv.merge); break;
    case Command::kNone: break;
  }
  // Log lines arriving after the command has returned are dropped, since the sink ignores a null
  // context.
  logger_context = nullptr;
  return code;
}

// The commands of rnr. Each returns the program's exit code and prints its own failure as
// one line on standard error.
#ifndef RNR_CLI_COMMANDS_H
#define RNR_CLI_COMMANDS_H

#include <string>
#include <string_view>

#include "options.h"

namespace rnr::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A recording that ended normally and holds no sample at all.
constexpr int kExitNothingRecorded = 3;

// "rnr COMMAND: message" on standard error; returns kExitFailure.
int Fail(std::string_view command, const std::string &message);

int RunRecord(const RecordOptions &options);
int RunReplay(const ReplayOptions &options);
int RunInfo(const InfoOptions &options);
int RunDump(const DumpOptions &options);
int RunRetype(const RetypeOptions &options);
int RunTopics(const TopicsOptions &options);
int RunConvert(const ConvertOptions &options);
int RunMerge(const MergeOptions &options);

}  // namespace rnr::cli

#endif

// DDS partitions as the recorder and the replayer reason about them: which writers a list of
// partition patterns covers, and partitions as text.
#ifndef RNR_CORE_PARTITIONS_H
#define RNR_CORE_PARTITIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "queltdds/qos.h"

namespace rnr::core {

// Whether a name holds the wildcard characters of a partition pattern (*, ? or [).
bool IsPartitionPattern(const std::string &name);

// Whether a reader in `reader_partitions` and a writer in `writer_partitions` meet, as DDS
// matches them: an empty list is the default partition (""); two names meet when they are
// equal, or when one is a pattern that matches the other, which is no pattern; a pattern never
// matches the default partition, so "*" covers every named partition and not the default one.
bool PartitionsMeet(const std::vector<std::string> &reader_partitions,
                    const std::vector<std::string> &writer_partitions);

// The names of a discovered endpoint's partitions (count and array as the built-in data gives them).
std::vector<std::string> PartitionNames(uint32_t count, const char *const *names);

// Replaces what `out` holds with copies of `names`, allocated as the library frees them; false
// (and `out` empty) when memory runs out.
bool FillPartitionQos(const std::vector<std::string> &names, dds_StringSeq *out);

// "robot1, robot2" for a list; "(default)" for the default partition.
std::string PartitionsText(const std::vector<std::string> &partitions);

}  // namespace rnr::core

#endif

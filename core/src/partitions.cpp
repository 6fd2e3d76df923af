#include "rnr/partitions.h"

#include <fnmatch.h>

namespace rnr::core {

bool IsPartitionPattern(const std::string &name) { return name.find_first_of("*?[") != std::string::npos; }

namespace {

bool NamesMeet(const std::string &a, const std::string &b) {
  const bool a_pattern = IsPartitionPattern(a);
  const bool b_pattern = IsPartitionPattern(b);
  if (!a_pattern && !b_pattern) return a == b;
  if (a_pattern && b_pattern) return false;
  const std::string &pattern = a_pattern ? a : b;
  const std::string &name = a_pattern ? b : a;
  return !name.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace

bool PartitionsMeet(const std::vector<std::string> &reader_partitions,
                    const std::vector<std::string> &writer_partitions) {
  static const std::vector<std::string> kDefault{""};
  const std::vector<std::string> &readers = reader_partitions.empty() ? kDefault : reader_partitions;
  const std::vector<std::string> &writers = writer_partitions.empty() ? kDefault : writer_partitions;
  for (const std::string &r : readers) {
    for (const std::string &w : writers) {
      if (NamesMeet(r, w)) return true;
    }
  }
  return false;
}

std::string PartitionsText(const std::vector<std::string> &partitions) {
  if (partitions.empty()) return "(default)";
  std::string text;
  for (const std::string &name : partitions) {
    if (!text.empty()) text += ", ";
    text += name.empty() ? "(default)" : name;
  }
  return text;
}

}  // namespace rnr::core

/*
 * Decides whether the partition lists of a DDS reader and writer have a match, and converts such
 * lists from C strings, into a dds_StringSeq and into display text. For matching and for display,
 * an empty list is the default partition, the same as a list holding one empty name.
 */
#include "rnr/partitions.h"

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

namespace rnr::core {

bool IsPartitionPattern(const std::string &name) { return name.find_first_of("*?[") != std::string::npos; }

namespace {

// Plain names must be equal, and two patterns never meet, even identical ones. "sensor*" meets
// "sensor1", but "*" does not meet the empty name.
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

std::vector<std::string> PartitionNames(uint32_t count, const char *const *names) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count && names != nullptr; ++i) {
    if (names[i] != nullptr) out.emplace_back(names[i]);
  }
  return out;
}

// Frees what the sequence holds first, so it must be empty or own malloc'd strings.
bool FillPartitionQos(const std::vector<std::string> &names, dds_StringSeq *out) {
  for (uint32_t i = 0; i < out->length; ++i) std::free(out->value[i]);
  std::free(out->value);
  out->value = nullptr;
  out->length = 0;
  if (names.empty()) return true;
  out->value = static_cast<char **>(std::calloc(names.size(), sizeof(char *)));
  if (out->value == nullptr) return false;
  for (const std::string &name : names) {
    char *copy = strdup(name.c_str());
    if (copy == nullptr) return false;
    // length grows only with each finished copy, so after a failed strdup the sequence still
    // describes exactly what has to be freed.
    out->value[out->length++] = copy;
  }
  return true;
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

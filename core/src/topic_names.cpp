/*
 * Suggests known topic names close to the one asked for, and turns DDS topic and type names into
 * the ROS 2 names behind them. Suggestions compare names in a reduced form, keep those within an
 * edit bound that grows with the length of the name asked for, and come back in their own
 * spelling, nearest first. The ROS translations work on the text alone and answer with an empty
 * string when it does not have the expected form. No state is kept between calls.
 */
#include "rnr/topic_names.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>

namespace rnr::core {

namespace {

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name without what users and ROS 2 add or leave out: case, a leading slash, a ROS prefix.
std::string Plain(const std::string &name) {
  std::string s = name;
  if (StartsWith(s, "rt/") || StartsWith(s, "rq/") || StartsWith(s, "rr/")) s.erase(0, 3);
  while (!s.empty() && s.front() == '/') s.erase(0, 1);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Edits (insert, delete, replace) from a to b; stops counting past `bound`.
std::size_t EditDistance(const std::string &a, const std::string &b, std::size_t bound) {
  // Each edit changes the length by at most one, so this pair is past the bound already. The
  // result bound + 1 means "too far", not a distance.
  if (a.size() > b.size() + bound || b.size() > a.size() + bound) return bound + 1;
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // One row serves for the whole table: row[j] still holds the value for the previous letter
      // of a, row[j - 1] the one just computed.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
      best = std::min(best, row[j]);
    }
    // The minimum of a row never falls from one row to the next, so no later row can come back
    // under the bound.
    if (best > bound) return bound + 1;
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> ClosestTopicNames(const std::string &asked, const std::vector<std::string> &known,
                                           std::size_t limit) {
  const std::string plain = Plain(asked);
  // "chatter" has 7 letters and allows 7 / 3 = 2 edits; names shorter than six letters allow one.
  const std::size_t bound = std::max<std::size_t>(1, plain.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> scored;
  for (const std::string &name : known) {
    if (name == asked) continue;
    const std::size_t distance = EditDistance(plain, Plain(name), bound);
    if (distance <= bound) scored.emplace_back(distance, name);
  }
  // Names at the same distance stay in the order of `known`.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto &entry : scored) {
    if (out.size() >= limit) break;
    if (std::find(out.begin(), out.end(), entry.second) == out.end()) out.push_back(entry.second);
  }
  return out;
}

std::string RosTopicName(const std::string &dds_topic_name) {
  // Cutting two characters keeps the slash: "rt/chatter" gives "/chatter".
  if (dds_topic_name.size() > 3 && StartsWith(dds_topic_name, "rt/")) return dds_topic_name.substr(2);
  if (dds_topic_name.size() > 3 && StartsWith(dds_topic_name, "rq/")) {
    std::string name = dds_topic_name.substr(2);
    if (EndsWith(name, "Request")) name.resize(name.size() - 7);
    return name + " (service request)";
  }
  if (dds_topic_name.size() > 3 && StartsWith(dds_topic_name, "rr/")) {
    std::string name = dds_topic_name.substr(2);
    if (EndsWith(name, "Reply")) name.resize(name.size() - 5);
    return name + " (service reply)";
  }
  return std::string();
}

std::string RosTypeName(const std::string &dds_type_name) {
  // pkg::msg::dds_::Name_ (also srv and action interfaces).
  const std::string marker = "::dds_::";
  const std::size_t at = dds_type_name.find(marker);
  if (at == std::string::npos || !EndsWith(dds_type_name, "_")) return std::string();
  std::string scope = dds_type_name.substr(0, at);
  std::string name = dds_type_name.substr(at + marker.size());
  // The marker ends in a colon, so a text ending in '_' has at least that character left to drop.
  name.pop_back();
  if (scope.empty() || name.empty() || name.find("::") != std::string::npos) return std::string();
  std::string out;
  for (std::size_t i = 0; i < scope.size(); ++i) {
    if (scope.compare(i, 2, "::") == 0) {
      out += '/';
      ++i;
    } else {
      out += scope[i];
    }
  }
  return out + "/" + name;
}

}  // namespace rnr::core

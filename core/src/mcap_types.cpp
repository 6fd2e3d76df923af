#include "rnr/mcap_types.h"

#include <queltdds/cdr.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "rnr/printable.h"
#include "xtypes_model.h"

namespace rnr::core {

namespace {

// "pkg/msg/Name" -> "pkg::msg::Name"; a leading "::" goes.
std::string ScopedName(std::string name) {
  for (size_t at = 0; (at = name.find('/', at)) != std::string::npos; at += 2) name.replace(at, 1, "::");
  if (name.rfind("::", 0) == 0) name.erase(0, 2);
  return name;
}

bool HasKey(const qdds::xt::Type *type) {
  if (type == nullptr) return false;
  std::vector<const qdds::xt::Member *> members;
  qdds::xt::CollectMembers(type, members);
  return std::any_of(members.begin(), members.end(), [](const qdds::xt::Member *m) { return m->key; });
}

// The sections of a ROS 2 IDL bundle, the schema's own type first; "#include" lines dropped
// (the bundle holds what they name).
std::vector<std::string> Ros2IdlSections(const std::string &data) {
  static const std::string kSeparator(80, '=');
  std::vector<std::string> sections(1);
  size_t at = 0;
  while (at < data.size()) {
    size_t end = data.find('\n', at);
    if (end == std::string::npos) end = data.size();
    std::string_view line(data.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == kSeparator) {
      sections.emplace_back();
    } else if (line.rfind("IDL:", 0) == 0 && sections.back().find_first_not_of(" \t\r\n") == std::string::npos) {
      // the section's name line
    } else if (line.rfind("#include", 0) != 0) {
      sections.back().append(line).push_back('\n');
    }
    at = end + 1;
  }
  return sections;
}

// True when the text is a metastring already (its @topic type is `name`) that our decoder reads.
bool IsMetastringOf(const std::string &text, const std::string &name) {
  qdds::xt::TypeLibrary lib;
  std::string error;
  const qdds::xt::Type *topic = qdds::xt::ParseIdl(text, lib, error);
  if (topic == nullptr || !topic->topic || topic->name != name) return false;
  cdr_meta *meta = nullptr;
  if (cdr_parse(&meta, text.c_str()) != 0) return false;
  cdr_free_meta(meta);
  return true;
}

bool MetastringFromIdl(const std::string &idl, const std::string &name, std::string *metastring, std::string *why) {
  if (!qdds::xt::MetastringFromIdl(idl, name, *metastring, *why)) {
    metastring->clear();
    return false;
  }
  cdr_meta *meta = nullptr;
  if (cdr_parse(&meta, metastring->c_str()) != 0) {
    *why = "the decoder cannot use the type " + name;
    metastring->clear();
    return false;
  }
  cdr_free_meta(meta);
  return true;
}

}  // namespace

ChannelType ChannelTypeFromSchema(const std::string &schema_encoding, const std::string &schema_name,
                                  const std::string &schema_data) {
  ChannelType result;
  result.type_name = ScopedName(schema_name);
  std::string why;
  if (schema_encoding.empty()) {
    result.note = "the channel has no schema";
    return result;
  }
  if (schema_encoding == "omgidl") {
    if (IsMetastringOf(schema_data, result.type_name)) {
      result.metastring = schema_data;
    } else if (!MetastringFromIdl(schema_data, result.type_name, &result.metastring, &why)) {
      result.note = "its omgidl schema cannot be read: " + Printable(why);
    }
  } else if (schema_encoding == "ros2idl") {
    // Each type before its first use: the bundle lists the schema's type first, the types it
    // uses after it, so the sections go in reverse.
    std::vector<std::string> sections = Ros2IdlSections(schema_data);
    std::string idl;
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) idl += *it;
    if (!MetastringFromIdl(idl, result.type_name, &result.metastring, &why)) {
      result.note = "its ros2idl schema cannot be read: " + Printable(why);
    }
  } else {
    result.note = "schema encoding '" + Printable(schema_encoding) + "' is not one this program reads (omgidl, ros2idl)";
  }
  if (!result.metastring.empty()) {
    qdds::xt::TypeLibrary lib;
    std::string error;
    result.with_key = HasKey(qdds::xt::ParseIdl(result.metastring, lib, error));
  }
  return result;
}

}  // namespace rnr::core

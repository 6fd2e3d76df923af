// The type of an MCAP channel as a record file keeps it: the type name, the metastring made
// from the channel's schema, and the key flag. Schemas in OMG IDL ("omgidl") and in the ROS 2
// IDL bundle ("ros2idl": the type's IDL, then each type it uses after a line of '=' and an
// "IDL: pkg/msg/Name" line) are read with the library's IDL reader.
#ifndef RNR_CORE_MCAP_TYPES_H
#define RNR_CORE_MCAP_TYPES_H

#include <optional>
#include <string>

namespace rnr::core {

struct ChannelType {
  std::string type_name;        // "a::b::T"; a ROS 2 name "pkg/msg/T" becomes "pkg::msg::T"
  std::string metastring;       // empty when the schema gives none
  std::optional<bool> with_key; // from the metastring's key members; unknown without one
  std::string note;             // why there is no metastring, when there is none
};

// schema_encoding empty: the channel has no schema.
ChannelType ChannelTypeFromSchema(const std::string &schema_encoding, const std::string &schema_name,
                                  const std::string &schema_data);

}  // namespace rnr::core

#endif

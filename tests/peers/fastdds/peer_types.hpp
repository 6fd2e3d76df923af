// The test types of tests/peers/idl/rnr_peer_types.idl for the Fast DDS test peers: plain C++
// structs with their serialization written by hand on Fast CDR in XCDR1, the only encoding Fast
// DDS 2.9 has. The final ones (rnrtest::Keyed, rnrtest::Unkeyed) give the bytes of the Cyclone
// peers' types; the appendable one (rnrtest::Appendable) is plain CDR as well (XCDR1 has no
// header for appendable structs), the mutable one (rnrtest::Mutable) a parameter list (PL_CDR).
// Samples are filled and printed exactly as the Cyclone peers do. Only the final types have
// type objects (type information).
#ifndef RNR_TESTS_PEERS_FASTDDS_PEER_TYPES_HPP
#define RNR_TESTS_PEERS_FASTDDS_PEER_TYPES_HPP

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <fastdds/dds/topic/TopicDataType.hpp>

namespace rnr::fastdds_peer {

struct PeerType {
  const char *name;       // the choice on the command line
  const char *type_name;  // the DDS type name
  // A new type support; it offers no type information unless RegisterTypeObject ran first.
  std::unique_ptr<eprosima::fastdds::dds::TopicDataType> (*make_type_support)();
  // Puts the type's type objects into Fast DDS's type-object factory, from which a participant
  // fills in the type information of its endpoints. False when the factory refused them.
  bool (*register_type_object)();
  // Fills a sample made by the type support: sample seq of the test rule.
  void (*fill)(void *sample, uint32_t seq, int32_t id, uint32_t payload_size);
  // Writes the sample's members as JSON members (no braces), as the Cyclone peers print them.
  void (*print)(std::FILE *out, const void *sample);
  // Writes the serialized payload the sample was read from (encapsulation header included), in
  // lowercase hex, as the Cyclone subscriber's --format cdr does.
  void (*print_wire)(std::FILE *out, const void *sample);
};

// The type named on the command line, or null.
const PeerType *FindPeerType(const std::string &name);
// "keyed|unkeyed|appendable|mutable"
const char *PeerTypeChoices();

}  // namespace rnr::fastdds_peer

#endif

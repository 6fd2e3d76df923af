// The members of sample `seq` as every test peer prints them (tests/peers/peer_types.c): the
// rule that the Cyclone and Fast DDS publishers fill their samples by.
#ifndef RNR_TESTS_INTEROP_EXPECTED_MEMBERS_H
#define RNR_TESTS_INTEROP_EXPECTED_MEMBERS_H

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace rnr::test {

// Builds the text of one sample's members from its number alone, so a test can compare it
// character by character with what a subscriber printed. The type name picks the layout, and any
// unrecognised name gets the last one, with the optional position. The outer braces are left out.
// `keys` must not be zero for "keyed" and "appendable", which take `seq % keys`.
inline std::string ExpectedMembers(const std::string &type, uint32_t seq, uint32_t keys, uint32_t payload) {
  static const char *const kColors[] = {"RED", "GREEN", "BLUE"};
  // Only the payload's size is printed, so a 200000-byte payload adds just six digits here.
  char text[320];
  if (type == "keyed") {
    // With seq 5 and keys 4: id 1, color BLUE, x 5, y -2.5. Sample 0 prints y as -0, since
    // negating a double zero keeps the sign.
    std::snprintf(text, sizeof text,
                  "\"id\":%" PRIu32 ",\"seq\":%" PRIu32 ",\"color\":\"%s\",\"position\":{\"x\":%g,\"y\":%g},"
                  "\"text\":\"sample %" PRIu32 "\",\"payload_size\":%" PRIu32 ",\"payload_ok\":true",
                  seq % keys, seq, kColors[seq % 3], static_cast<double>(seq), -static_cast<double>(seq) / 2.0, seq,
                  payload);
  } else if (type == "unkeyed") {
    std::snprintf(text, sizeof text,
                  "\"seq\":%" PRIu32 ",\"text\":\"sample %" PRIu32 "\",\"payload_size\":%" PRIu32 ",\"payload_ok\":true",
                  seq, seq, payload);
  } else if (type == "appendable") {
    // Sample 7 carries the values 70, 71, 72.
    std::snprintf(text, sizeof text,
                  "\"id\":%" PRIu32 ",\"seq\":%" PRIu32 ",\"color\":\"%s\",\"inner\":{\"name\":\"sample %" PRIu32
                  "\",\"values\":[%" PRIu32 ",%" PRIu32 ",%" PRIu32 "]},\"payload_size\":%" PRIu32 ",\"payload_ok\":true",
                  seq % keys, seq, kColors[seq % 3], seq, seq * 10, seq * 10 + 1, seq * 10 + 2, payload);
  } else {
    // Odd samples keep this bare null; sample 4 gets {"x":4,"y":1.5}.
    char position[64] = "null";
    if (seq % 2 == 0) std::snprintf(position, sizeof position, "{\"x\":%g,\"y\":1.5}", static_cast<double>(seq));
    std::snprintf(text, sizeof text,
                  "\"seq\":%" PRIu32 ",\"text\":\"sample %" PRIu32 "\",\"position\":%s,\"payload_size\":%" PRIu32
                  ",\"payload_ok\":true",
                  seq, seq, position, payload);
  }
  return text;
}

}  // namespace rnr::test

#endif

#include "rnr/guid_text.h"

namespace rnr::core {

namespace {

// Appends the bytes as lower-case hex in groups of four bytes, each group after a blank unless
// the text is still empty.
void AppendGroups(const uint8_t *bytes, size_t count, std::string *text) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    if (i % 4 == 0 && !text->empty()) text->push_back(' ');
    text->push_back(kDigits[bytes[i] >> 4]);
    text->push_back(kDigits[bytes[i] & 0x0f]);
  }
}

}  // namespace

std::string GuidText(const dds_GUID &guid) {
  const uint32_t e = guid.entity_id;
  const uint8_t entity[4] = {static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16),
                             static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e)};
  std::string text;
  text.reserve(35);
  AppendGroups(guid.prefix, sizeof guid.prefix, &text);
  AppendGroups(entity, sizeof entity, &text);
  return text;
}

std::string GuidPrefixText(const uint8_t (&prefix)[12]) {
  std::string text;
  text.reserve(26);
  AppendGroups(prefix, sizeof prefix, &text);
  return text;
}

}  // namespace rnr::core

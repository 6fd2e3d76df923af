// The names rnr topics shows for vendor ids and GUID entity kinds.
#include <gtest/gtest.h>

#include "rnr/domain_survey.h"

namespace rnr::core {
namespace {

TEST(DomainSurveyNames, VendorIdsAreNamedFromTheTableOrShownInHex) {
  struct Case { uint8_t id[2]; const char *text; } cases[] = {
      {{0x01, 0x01}, "RTI Connext"},
      {{0x01, 0x0a}, "RTI Connext Micro"},
      {{0x01, 0x0f}, "eProsima Fast DDS"},
      {{0x01, 0x10}, "Eclipse Cyclone DDS"},
      {{0x01, 0xab}, "01 ab"},
      {{0x00, 0x00}, "00 00"},
  };
  for (const auto &c : cases) EXPECT_EQ(VendorText(c.id), c.text);
  const uint8_t unknown[2] = {0x7f, 0x01};
  EXPECT_EQ(VendorName(unknown), "");
}

TEST(DomainSurveyNames, KeyedEntityKindsAreTwoAndSeven) {
  struct Case { uint32_t entity_id; bool keyed; } cases[] = {
      {0x00000102, true},   // writer with key
      {0x00000103, false},  // writer without key
      {0x00000207, true},   // reader with key
      {0x00000204, false},  // reader without key
  };
  for (const auto &c : cases) EXPECT_EQ(IsKeyedEntityKind(c.entity_id), c.keyed) << std::hex << c.entity_id;
}

}  // namespace
}  // namespace rnr::core

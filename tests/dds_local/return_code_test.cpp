/*
 * Checks two conversions: return codes to names, with out-of-range values falling back to the
 * unknown name, and 16 handle bytes to a GUID.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "queltdds/dds.h"

TEST(ReturnCode, EveryCodeHasItsOwnName) {
  std::set<std::string> names;
  for (int code = dds_RETCODE_OK; code <= dds_RETCODE_ILLEGAL_OPERATION; ++code) {
    names.insert(dds_ReturnCode_to_string(code));
  }
  // Codes 0 to 12 make 13 names; a duplicate would shrink the set.
  EXPECT_EQ(names.size(), 13u);
  EXPECT_STREQ(dds_ReturnCode_to_string(dds_RETCODE_OK), "dds_RETCODE_OK");
  EXPECT_STREQ(dds_ReturnCode_to_string(-5), "dds_RETCODE_UNKNOWN");
  EXPECT_STREQ(dds_ReturnCode_to_string(99), "dds_RETCODE_UNKNOWN");
}

TEST(InstanceHandle, DesignatesTheGuidWithTheEntityIdMostSignificantByteFirst) {
  dds_InstanceHandle_t handle{};
  for (int i = 0; i < 16; ++i) handle.value[i] = static_cast<uint8_t>(i + 1);
  dds_GUID guid = dds_InstanceHandle_to_guid(&handle);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(guid.prefix[i], i + 1);
  // Bytes 12 to 15 hold 13, 14, 15, 16.
  EXPECT_EQ(guid.entity_id, 0x0d0e0f10u);
  EXPECT_EQ(guid.entity_id & 0xffu, 0x10u);
}

// Discovery of another vendor's endpoints: the Fast DDS test peers, inside the program's
// loopback-only network namespace (the interoperability tests' main runs it there). Cyclone
// ignores Fast DDS endpoints that offer type information, so these offer none.
#include <gtest/gtest.h>

#include "dds_fixture.h"
#include "child_process.h"
#include "peers.h"

namespace rnr::test {
namespace {

TEST(FastDdsDiscovery, AWriterAndAReaderOfFastDdsComeWithItsVendorIdAndNoTypeInformation) {
  const int domain = 1;  // alone in this namespace
  ParticipantGuard pp(domain);
  ASSERT_NE(pp.get(), nullptr);
  PublicationCollector publications(pp.get());
  SubscriptionCollector subscriptions(pp.get());
  ChildProcess writer(RNR_FASTDDS_PUBLISHER, {"--domain", std::to_string(domain), "--topic", "fd_writer", "--type", "keyed",
                                             "--count", "0", "--linger", "20", "--no-type-info"});
  ChildProcess reader(RNR_FASTDDS_SUBSCRIBER, {"--domain", std::to_string(domain), "--topic", "fd_reader", "--type",
                                              "unkeyed", "--count", "1", "--timeout", "20", "--no-type-info"});
  PublicationCollector::Publication pub{};
  SubscriptionCollector::Sample sub{};
  ASSERT_TRUE(publications.WaitForTopic("fd_writer", 20000ms, &pub));
  ASSERT_TRUE(subscriptions.WaitForTopic("fd_reader", 20000ms, &sub));

  // eProsima's vendor id, 01 0f.
  EXPECT_EQ(pub.data.vendor_id[0], 0x01);
  EXPECT_EQ(pub.data.vendor_id[1], 0x0f);
  EXPECT_EQ(sub.data.vendor_id[0], 0x01);
  EXPECT_EQ(sub.data.vendor_id[1], 0x0f);
  EXPECT_FALSE(pub.data.has_type_information);
  EXPECT_FALSE(sub.data.has_type_information);
  EXPECT_EQ(pub.type_name, "rnrtest::Keyed");
  EXPECT_EQ(pub.data.key[0] & 0xffu, dds_ENTITYKIND_WRITER_WITH_KEY);
  EXPECT_EQ(pub.data.data_representation, dds_XCDR_DATA_REPRESENTATION);
  EXPECT_EQ(sub.type_name, "rnrtest::Unkeyed");
  EXPECT_EQ(sub.data.key[0] & 0xffu, dds_ENTITYKIND_READER_NO_KEY);
}

}  // namespace
}  // namespace rnr::test

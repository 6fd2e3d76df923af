/*
 * Returns the peer programs' paths, which the build defines as macros.
 */
#include "peers.h"

namespace rnr::test {

std::string PublisherPath() { return RNR_TEST_PUBLISHER; }
std::string SubscriberPath() { return RNR_TEST_SUBSCRIBER; }

}  // namespace rnr::test

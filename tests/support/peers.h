// The typed test peers (tests/peers): programs written directly on Cyclone DDS that the tests
// start with ChildProcess as the DDS application on the other side.
#ifndef RNR_TESTS_PEERS_H
#define RNR_TESTS_PEERS_H

#include <string>

namespace rnr::test {

// Full paths of rnr_test_publisher and rnr_test_subscriber as built with the tests.
std::string PublisherPath();
std::string SubscriberPath();

}  // namespace rnr::test

#endif

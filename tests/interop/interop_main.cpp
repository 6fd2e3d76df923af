// main() of the interoperability tests. Fast DDS, left to itself, sends multicast on every
// interface, so these tests run only inside a network namespace of their own that holds nothing
// but loopback: started anywhere else, the program runs itself again through
// tests/support/in_loopback_netns.sh, and every peer it starts shares that namespace. Where no
// namespace can be made it exits 77, which CTest reports as a skip (the reason is on stderr).
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

constexpr int kSkip = 77;

// True when this process runs in the namespace that the runner made and announced.
bool InRunnersNamespace() {
  const char *announced = std::getenv("RNR_LOOPBACK_NETNS");
  char current[PATH_MAX];
  const ssize_t n = readlink("/proc/self/ns/net", current, sizeof current - 1);
  if (announced == nullptr || n <= 0) return false;
  current[n] = '\0';
  return std::strcmp(announced, current) == 0;
}

// Listing the tests starts no peer, so CTest's test discovery runs anywhere.
bool OnlyListing(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
  }
  return false;
}

int RunAgainInLoopbackNamespace(int argc, char **argv) {
  if (std::getenv("RNR_INTEROP_REEXECUTED") != nullptr) {
    std::fprintf(stderr, "interop tests: the runner did not give them a namespace of their own; skipped\n");
    return kSkip;
  }
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::perror("interop tests: readlink /proc/self/exe");
    return kSkip;
  }
  self[n] = '\0';
  setenv("RNR_INTEROP_REEXECUTED", "1", 1);
  std::vector<char *> args{const_cast<char *>(RNR_NETNS_RUNNER), self};
  for (int i = 1; i < argc; i++) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(RNR_NETNS_RUNNER, args.data());
  std::fprintf(stderr, "interop tests: cannot run %s: %s; skipped\n", RNR_NETNS_RUNNER, std::strerror(errno));
  return kSkip;
}

}  // namespace

int main(int argc, char **argv) {
  if (!OnlyListing(argc, argv) && !InRunnersNamespace()) return RunAgainInLoopbackNamespace(argc, argv);
  rnr::test::UseLoopback();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Temporary folders and the loopback DDS configuration for tests.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "test_support.h"

namespace rnr::test {

const char *LoopbackConfigPath() { return RNR_LOOPBACK_XML; }

void UseLoopback() {
  std::string uri = std::string("file://") + LoopbackConfigPath();
  setenv("CYCLONEDDS_URI", uri.c_str(), 1);
}

TempDir::TempDir() {
  std::random_device rd;
  std::string base = std::filesystem::temp_directory_path().string() + "/rnr-test-";
  for (;;) {
    std::string candidate = base + std::to_string(rd());
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace rnr::test


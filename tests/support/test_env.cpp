// Temporary folders, text and path helpers, and the loopback DDS configuration for tests.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "test_support.h"

namespace rnr::test {

const char *LoopbackConfigPath() { return RNR_LOOPBACK_XML; }

void UseLoopback() {
  std::string uri = std::string("file://") + LoopbackConfigPath();
  // The 1 replaces a value already set; child processes then inherit this one.
  setenv("CYCLONEDDS_URI", uri.c_str(), 1);
}

std::vector<std::string> TextLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool PathExists(const std::string &path) {
  std::error_code error;
  // With an error code, a failed lookup yields false instead of an exception.
  return std::filesystem::exists(path, error);
}

TempDir::TempDir() {
  std::random_device rd;
  std::string base = std::filesystem::temp_directory_path().string() + "/rnr-test-";
  for (;;) {
    std::string candidate = base + std::to_string(rd());
    // False means the name is already taken, so another number is tried; other failures throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace rnr::test


// A child process of a test (the typed peers), its standard output read line by line.
#ifndef RNR_TESTS_DDS_PEER_PROCESS_H
#define RNR_TESTS_DDS_PEER_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace rnr::test {

class PeerProcess {
 public:
  // Starts program with args; its stdout comes through a pipe, stderr is the test's.
  PeerProcess(const std::string &program, const std::vector<std::string> &args);
  // Kills the process if it still runs.
  ~PeerProcess();
  PeerProcess(const PeerProcess &) = delete;
  PeerProcess &operator=(const PeerProcess &) = delete;

  bool Started() const { return pid_ > 0; }
  // The next line of output (without the newline), or nothing at end of output or timeout.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Reads lines until one starts with prefix; returns it.
  std::optional<std::string> WaitForLine(const std::string &prefix, std::chrono::milliseconds timeout);
  // The exit status once the process ended within timeout, else nothing.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
  std::optional<int> status_;
};

}  // namespace rnr::test

#endif

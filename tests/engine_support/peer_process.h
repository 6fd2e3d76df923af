// A test peer (or any program) run as a separate process, its standard output read line by
// line on a thread of its own so that a test can wait for what the peer says.
#ifndef RNR_TESTS_PEER_PROCESS_H
#define RNR_TESTS_PEER_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rnr::test {

// Full path of a program built in the peers folder (rnr_test_publisher, rnr_test_subscriber).
std::string PeerPath(std::string_view program);

class PeerProcess {
 public:
  // Starts `program` with `args`; the environment (loopback configuration included) is
  // inherited. Started() tells whether that worked.
  PeerProcess(const std::string &program, const std::vector<std::string> &args);
  // Kills the process if it still runs and reaps it.
  ~PeerProcess();
  PeerProcess(const PeerProcess &) = delete;
  PeerProcess &operator=(const PeerProcess &) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits until a line starting with `prefix` has been printed and stores it in *line; false
  // on time-out or when the output ended without such a line.
  bool WaitForLine(std::string_view prefix, std::chrono::milliseconds timeout, std::string *line = nullptr);
  // Waits for the exit; its status (0 to 255), or -1 when it did not end in time (then it is
  // killed) or ended by a signal.
  int Wait(std::chrono::milliseconds timeout);
  // Every line printed so far.
  std::vector<std::string> Lines() const;
  // The lines printed so far that start with `prefix`.
  std::vector<std::string> LinesStartingWith(std::string_view prefix) const;

 private:
  void ReadOutput(int fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;  // guards lines_ and eof_
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

}  // namespace rnr::test

#endif

// What every test shares: a log sink that captures the core's lines, the loopback DDS
// configuration, and temporary folders. Beside it in this folder: child processes
// (child_process.h), waiting for a condition (wait_until.h), the typed test peers (peers.h) and
// record files made through the core's writer (record_file_builder.h).
#ifndef RNR_TESTS_TEST_SUPPORT_H
#define RNR_TESTS_TEST_SUPPORT_H

#include <string>
#include <string_view>
#include <vector>

namespace rnr::test {

struct LogLine {
  int level;
  std::string text;
};

// While one exists, the core's log lines are captured (logger_context set, logger_level as
// given); the capture is process-wide and thread-safe.
class LogCapture {
 public:
  explicit LogCapture(int level = 0);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<LogLine> Lines() const;
  // Number of captured lines whose text equals `text`, at `level` when level >= 0.
  int Count(std::string_view text, int level = -1) const;
  bool Contains(std::string_view text, int level = -1) const { return Count(text, level) > 0; }
  // Number of lines whose text contains `fragment`.
  int CountContaining(std::string_view fragment) const;
  void Clear();
};

// The lines of a text, without their line ends.
std::vector<std::string> TextLines(const std::string &text);
// Whether something (a file, a folder) exists at the path.
bool PathExists(const std::string &path);

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Path of the one loopback configuration of the tests; UseLoopback() (called by the tests'
// main) puts it into CYCLONEDDS_URI before any test runs, so every participant (and every child
// process) stays on loopback.
const char *LoopbackConfigPath();
void UseLoopback();

// Domain ids: one per test, so tests run in parallel. Ranges per suite:
//   dds 1-49, recorder 50-99, replayer 100-145, gui 150-199, cli 145-149, 200-224, 226, 227 and
//   230-233 (domain coverage 221-224, 229 and 232), merge 225 and 228.

}  // namespace rnr::test

#endif

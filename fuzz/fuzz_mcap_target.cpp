/*
 * Feeds a fuzzer's bytes to the MCAP reader as a file held in memory, and visits everything the
 * reader hands out. The visitor's callbacks fold what they get into a sum. A progress count above
 * its total, or a failed read without a message, aborts the process, so the fuzzer records the
 * input.
 */
#include "fuzz_mcap_target.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "rnr/mcap.h"

namespace {

// A file that lives in memory only: the reader takes a path, and a memory file costs no disk.
class MemoryFile {
 public:
  MemoryFile(const uint8_t *data, size_t size) : fd_(memfd_create("rnr-fuzz-mcap", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    for (size_t done = 0; done < size;) {
      // A write may take fewer bytes than asked, so the loop goes on from what was taken.
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }
  ~MemoryFile() { close(fd_); }
  // The path names this process's open descriptor, so it works only while the object lives.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

int RnrFuzzMcapRead(const uint8_t *data, size_t size) {
  MemoryFile file(data, size);
  volatile uint64_t sink = 0;  // every byte handed out is read, so the sanitizer checks it
  rnr::mcap::Visitor visitor;
  visitor.schema = [&](const rnr::mcap::Schema &s, std::string *) {
    sink = sink + s.name.size() + s.encoding.size() + s.data.size();
    return true;
  };
  visitor.channel = [&](const rnr::mcap::Channel &c, std::string *) {
    for (const auto &[key, value] : c.metadata) sink = sink + key.size() + value.size();
    sink = sink + c.topic.size() + c.message_encoding.size() + c.schema_id;
    return true;
  };
  visitor.message = [&](const rnr::mcap::Message &m, std::string *) {
    uint64_t sum = 0;
    for (size_t i = 0; i < m.size; ++i) sum += m.data[i];
    sink = sink + sum + m.log_time;
    return true;
  };
  visitor.progress = [&](uint64_t done, uint64_t total) {
    if (done > total) std::abort();
  };
  std::string error;
  (void)rnr::mcap::LooksLikeMcap(file.path());
  // A failed read is an expected outcome for arbitrary bytes; only an empty error text aborts.
  if (!rnr::mcap::Read(file.path(), visitor, &error) && error.empty()) std::abort();
  return 0;
}

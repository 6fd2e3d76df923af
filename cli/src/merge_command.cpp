// rnr merge: record files into one. The output is built under a temporary name beside it and
// renamed into place only when whole, never over an existing file; a failed or interrupted
// merge removes what it made.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "record_file.h"
#include "rnr/record_merge.h"
#include "terminal.h"
#include "text_format.h"

namespace rnr::cli {

namespace {

constexpr int kExitInterrupted = 130;

// The temporary file: removed when it goes unless it was renamed into place.
class TemporaryOutput {
 public:
  ~TemporaryOutput() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  // Creates an empty file with a fresh name beside `output` (in its folder, so that the rename
  // stays on one file system).
  bool Create(const std::string &output, std::string *error) {
    std::string name = output + ".merging-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
      *error = "cannot create a file beside " + output + ": " + std::strerror(errno);
      return false;
    }
    // mkstemp makes the file private; the merged file gets the mode any new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    path_ = name;
    return true;
  }
  // Gives the file its final name, unless something has taken that name meanwhile.
  bool MoveTo(const std::string &output, std::string *error) {
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE) != 0) {
      *error = errno == EEXIST ? output + " was created by someone else during the merge; the merge is not kept"
                               : "cannot rename the merged file to " + output + ": " + std::strerror(errno);
      return false;
    }
    path_.clear();
    return true;
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int RunMerge(const MergeOptions &options) {
  // Every input must be a record file before anything is made.
  for (const std::string &input : options.inputs) {
    RecordFile file;
    std::string error;
    if (!file.Open(input, &error)) return Fail("merge", error);
  }
  struct stat out_st {};
  if (stat(options.output.c_str(), &out_st) == 0) {
    for (const std::string &input : options.inputs) {
      struct stat in_st {};
      if (stat(input.c_str(), &in_st) == 0 && SameFile(in_st, out_st)) {
        return Fail("merge", options.output + " is one of the files to merge; choose another file with -o FILE");
      }
    }
    return Fail("merge", options.output + " already exists; choose another file with -o FILE");
  }
  if (!InstallInterruptHandlers()) {
    return Fail("merge", std::string("cannot set up the Ctrl-C handler: ") + std::strerror(errno));
  }

  TemporaryOutput temporary;
  std::string error;
  if (!temporary.Create(options.output, &error)) return Fail("merge", error);
  core::MergeCounts counts;
  bool interrupted = false;
  {
    ThrottledProgress progress;
    auto show = [&](uint64_t done, double share) {
      if (InterruptSignal() != 0) {
        interrupted = true;
        return false;
      }
      progress.Show("merging: " + std::to_string(done) + " samples read, " +
                    Percent(static_cast<uint64_t>(share * 1000), 1000));
      return true;
    };
    if (!core::MergeRecordFiles(options.inputs, temporary.path(), show, &counts, &error)) {
      if (interrupted || InterruptSignal() != 0) {
        ClearProgress();
        Fail("merge", "interrupted; " + options.output + " is not made");
        return kExitInterrupted;
      }
      // The engine names the temporary file; the user knows the output's name.
      for (size_t at; (at = error.find(temporary.path())) != std::string::npos;) {
        error.replace(at, temporary.path().size(), options.output);
      }
      return Fail("merge", error + "; " + options.output + " is not made");
    }
  }
  if (InterruptSignal() != 0) {
    Fail("merge", "interrupted; " + options.output + " is not made");
    return kExitInterrupted;
  }
  if (!temporary.MoveTo(options.output, &error)) return Fail("merge", error);
  std::printf("Merged %s of %s from %s into %s (%s, %s)\n", Counted(counts.samples_written, "sample").c_str(),
              Counted(counts.topics, "topic").c_str(), Counted(options.inputs.size(), "file").c_str(),
              Printable(options.output).c_str(), Counted(counts.writers, "writer").c_str(),
              counts.duplicates == 0 ? "no sample held twice"
                                     : (Counted(counts.duplicates, "duplicate") + " left out").c_str());
  return kExitOk;
}

}  // namespace rnr::cli

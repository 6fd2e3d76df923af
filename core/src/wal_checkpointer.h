// Moves the write-ahead log of a file being recorded into the file on a thread of its own.
// The connection that writes samples then only appends to the log: copying the log's pages
// into the file, and the disk syncs that go with it, no longer hold up the next batch.
#ifndef RNR_CORE_WAL_CHECKPOINTER_H
#define RNR_CORE_WAL_CHECKPOINTER_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "rnr/sqlite.h"

namespace rnr::core {

class WalCheckpointer {
 public:
  WalCheckpointer() = default;
  ~WalCheckpointer() { Stop(); }
  WalCheckpointer(const WalCheckpointer &) = delete;
  WalCheckpointer &operator=(const WalCheckpointer &) = delete;

  // Takes over the checkpoints of `writer`, a connection to `path` in write-ahead-log mode;
  // hold the writer's ConnectionLock. False when a connection of its own cannot be opened: the
  // writer then goes on checkpointing as it did.
  bool Start(const std::string &path, sqlite::Connection &writer);
  // Ends the thread and gives the checkpoints back to the writer (hold its ConnectionLock).
  void Stop();

  // Log pages after which a checkpoint is started (SQLite's own default).
  static constexpr int kCheckpointPages = 1000;
  // Log pages after which the writer copies the log itself: the log stays bounded when the
  // disk cannot keep up with both (16 KiB pages: 256 MiB).
  static constexpr int kWriterCheckpointPages = 16384;

 private:
  // The writer's commit hook: wakes the thread, or checkpoints on the writer's own thread.
  static int OnCommit(void *self, sqlite3 *db, const char *schema, int pages);
  void Run();

  sqlite::Connection connection_;
  sqlite3 *writer_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace rnr::core

#endif  // RNR_CORE_WAL_CHECKPOINTER_H

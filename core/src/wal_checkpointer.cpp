#include "wal_checkpointer.h"

#include <sqlite3.h>

#include "background_priority.h"
#include "rnr/logging.h"

namespace rnr::core {

bool WalCheckpointer::Start(const std::string &path, sqlite::Connection &writer) {
  Stop();
  sqlite::Status status = connection_.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  // A connection checkpoints only once it has read the file and so found it in log mode.
  if (status.ok()) status = connection_.Exec("SELECT count(*) FROM sqlite_master", "reading the file's schema");
  if (!status.ok()) {
    RNR_LOG(3, "Database %s: the write-ahead log is copied into the file between batches (%s)", path.c_str(),
            status.Text().c_str());
    return false;
  }
  writer_ = writer.handle();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due_ = false;
    stopping_ = false;
  }
  thread_ = std::thread([this] {
    LowerThisThreadsPriority();
    Run();
  });
  sqlite3_wal_hook(writer_, &WalCheckpointer::OnCommit, this);
  return true;
}

void WalCheckpointer::Stop() {
  if (writer_ != nullptr) {
    // Back to SQLite's own checkpoints on commit (this replaces the hook).
    sqlite3_wal_autocheckpoint(writer_, kCheckpointPages);
    writer_ = nullptr;
  }
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  connection_.Close();
}

int WalCheckpointer::OnCommit(void *self, sqlite3 *db, const char *schema, int pages) {
  auto *checkpointer = static_cast<WalCheckpointer *>(self);
  if (pages >= kWriterCheckpointPages) {
    // What the thread could not copy yet: the log is copied here, and restarts at the next
    // commit once nothing reads its older pages.
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (pages >= kCheckpointPages) {
    {
      std::lock_guard<std::mutex> lock(checkpointer->mutex_);
      checkpointer->due_ = true;
    }
    checkpointer->wake_.notify_one();
  }
  return SQLITE_OK;
}

void WalCheckpointer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stopping_; });
    if (stopping_) return;
    due_ = false;
    lock.unlock();
    // Copies what the log holds now; a writer appending meanwhile is not waited for, and one
    // that finds the whole log copied starts it again from its beginning.
    const int rc = sqlite3_wal_checkpoint_v2(connection_.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
      RNR_LOG(3, "Database checkpoint of the write-ahead log failed: %s", sqlite3_errmsg(connection_.handle()));
    }
    lock.lock();
  }
}

}  // namespace rnr::core

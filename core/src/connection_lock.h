// The mutex of an SQLite connection, held for a scope.
#ifndef RNR_CORE_CONNECTION_LOCK_H
#define RNR_CORE_CONNECTION_LOCK_H

#include <sqlite3.h>

namespace rnr::core {

// Holds the connection's own (recursive) mutex for as long as it exists, so that several calls
// on the connection form one unit that no other thread's call comes between: a step and the
// row id or message it left, or a whole transaction's statements.
class ConnectionLock {
 public:
  explicit ConnectionLock(sqlite3 *connection) : mutex_(sqlite3_db_mutex(connection)) { sqlite3_mutex_enter(mutex_); }
  ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
  ConnectionLock(const ConnectionLock &) = delete;
  ConnectionLock &operator=(const ConnectionLock &) = delete;

 private:
  sqlite3_mutex *mutex_;
};

}  // namespace rnr::core

#endif

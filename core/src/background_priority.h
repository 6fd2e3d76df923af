// The record store's writing threads run at a lower priority than the rest of the process: on a
// machine short of cores, a sample waiting in the queue costs nothing, while a receive thread
// kept from its socket loses best-effort samples for good. They catch up when the bursts pass.
#ifndef RNR_CORE_BACKGROUND_PRIORITY_H_
#define RNR_CORE_BACKGROUND_PRIORITY_H_

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rnr::core {

// Lowers the calling thread's priority by a few nice steps (Linux sets it per thread).
inline void LowerThisThreadsPriority() {
  const pid_t thread_id = static_cast<pid_t>(syscall(SYS_gettid));
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(thread_id));
  setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), now + 5);
}

}  // namespace rnr::core

#endif  // RNR_CORE_BACKGROUND_PRIORITY_H_

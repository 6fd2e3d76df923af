// Ctrl-C and termination requests, and wake-ups from engine threads, turned into something the
// main thread waits on. The signal handler and the engine callbacks only write one byte into a
// pipe; every engine call happens on the main thread.
#ifndef RNR_CLI_INTERRUPT_H
#define RNR_CLI_INTERRUPT_H

#include <cstdint>

namespace rnr::cli {

// Creates the pipe and installs the SIGINT and SIGTERM handlers. False when the pipe cannot be
// made.
bool InstallInterruptHandlers();

// The signal that asked the program to stop (SIGINT or SIGTERM), 0 while none has.
int InterruptSignal();

// Wakes WaitForWake from any thread; async-signal-safe.
void Wake();

// Waits until Wake, a signal, or the timeout (milliseconds) has passed.
void WaitForWake(int64_t timeout_ms);

// The same, and also until `input_fd` has something to read (it is not read here); true then.
bool WaitForWakeOrInput(int input_fd, int64_t timeout_ms);

}  // namespace rnr::cli

#endif

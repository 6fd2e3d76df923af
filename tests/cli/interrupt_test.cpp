// Ctrl-C and termination requests reach the command's main thread whichever thread the kernel
// runs the handler on (in a recording, a DDS thread as often as the main one).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "interrupt.h"

namespace rnr::cli {
namespace {

using namespace std::chrono_literals;

TEST(CliInterrupt, ASignalHandledOnAnotherThreadStopsTheMainThreadAndTheFirstOneCounts) {
  ASSERT_TRUE(InstallInterruptHandlers());
  std::atomic<bool> done{false};
  std::thread other([&done] {
    while (!done.load()) std::this_thread::sleep_for(1ms);
  });
  // The main thread waits as a command does, reading the flag, while the signal comes from
  // elsewhere (a third thread here, another process in use) and is handled on the other thread.
  std::thread sender([&other] {
    std::this_thread::sleep_for(50ms);
    pthread_kill(other.native_handle(), SIGTERM);
  });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (InterruptSignal() == 0 && std::chrono::steady_clock::now() < give_up) WaitForWake(1);
  sender.join();
  EXPECT_EQ(InterruptSignal(), SIGTERM);
  ASSERT_EQ(pthread_kill(other.native_handle(), SIGINT), 0);
  WaitForWake(100);
  EXPECT_EQ(InterruptSignal(), SIGTERM);
  done = true;
  other.join();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
}

}  // namespace
}  // namespace rnr::cli

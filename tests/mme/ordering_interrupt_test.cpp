// An interrupt signal that arrives while the equations are being ordered
// stops the orderer at its next poll, through the program's interrupt
// action, instead of waiting for the ordering to end.  Each case runs in a
// child process (a raised flag stays raised for the rest of a process):
// the child installs an action that ends it with a status of its own,
// starts the orderer on an animal-model pattern and has a second thread
// send SIGTERM shortly after the start.  The child ends with kStopped when
// the action ran within kPrompt of the signal, kLate when it ran later and
// 0 when the ordering finished first.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mme/ordering.h"
#include "shared/interrupt.h"
#include "support/order_fixture.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStopped = 42;
constexpr int kLate = 43;
// Polls come at least once per row handled; two seconds leaves room for a
// loaded machine and for the one library call that cannot be interrupted.
constexpr std::chrono::milliseconds kPrompt{2000};

std::atomic<int64_t> g_signal_sent_ns{0};

void stop_action(int) {
  const int64_t now = Clock::now().time_since_epoch().count();
  const int64_t sent = g_signal_sent_ns.load();
  const bool prompt = sent != 0 && now - sent <= std::chrono::nanoseconds(kPrompt).count();
  ::_exit(prompt ? kStopped : kLate);
}

[[noreturn]] void order_until_interrupted(int32_t code, int32_t animals) {
  install_interrupt_handlers(stop_action);
  testing_support::OrderingCase c(mme_patterns::pedigree_pattern(animals, 400, 11), 40.0);
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_signal_sent_ns.store(Clock::now().time_since_epoch().count());
    ::kill(::getpid(), SIGTERM);
  });
  sender.detach();
  c.run(code);
  ::_exit(0);
}

// Code 1 runs the selection by passes and sweeps, code 3 the
// minimum-degree phase; both must stop well before they would end.  The
// pattern sizes make each ordering take several seconds in the test build.
TEST(OrderingInterruptDeathTest, SignalStopsTheOrdererPromptly) {
  struct Case {
    int32_t code;
    int32_t animals;
  };
  for (const Case k : {Case{1, 30000}, Case{3, 100000}}) {
    EXPECT_EXIT(order_until_interrupted(k.code, k.animals), ::testing::ExitedWithCode(kStopped), "")
        << "code " << k.code;
  }
}

}  // namespace
}  // namespace ostrel

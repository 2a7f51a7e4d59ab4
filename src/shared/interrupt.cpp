#include "shared/interrupt.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace ostrel {
namespace {

volatile std::sig_atomic_t g_pending = 0;
InterruptAction g_action = nullptr;

constexpr char kSecondSignalText[] = "\n Ostrel run aborted by a second interrupt signal\n";

extern "C" void on_interrupt(int signal_number) {
  if (g_pending != 0) {
    // The first signal was not acted on yet: only async-signal-safe calls.
    const ssize_t ignored = ::write(STDOUT_FILENO, kSecondSignalText, sizeof kSecondSignalText - 1);
    (void)ignored;
    ::_exit(128 + signal_number);
  }
  g_pending = signal_number;
}

}  // namespace

void install_interrupt_handlers(InterruptAction action) {
  g_action = action;
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // reads and writes in progress go on to the next safe point
  // A signal that was ignored when the program started (a run started in
  // the background by a shell, or under nohup) stays ignored.
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}

int pending_interrupt() { return g_pending; }

void check_interrupt() {
  if (g_pending != 0 && g_action != nullptr) g_action(g_pending);
}

}  // namespace ostrel

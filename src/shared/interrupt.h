// Interrupt signals (SIGINT, SIGTERM, SIGHUP) during a run.
//
// The handler only records the signal: files, buffers and the report are
// handled at safe points of the program, where check_interrupt() hands the
// pending signal to the action that the driver registered.  A second signal
// before a safe point is reached ends the process at once (with a short text
// written by write(2) and _exit), so a run that never reaches one can still
// be stopped.
#pragma once

namespace ostrel {

// What the program does with a pending signal at a safe point: it must not
// return (the program's action throws, and main closes the files).
using InterruptAction = void (*)(int signal_number);

// Installs the handlers and the action taken at the safe points.
void install_interrupt_handlers(InterruptAction action);

// The pending signal number, 0 when none has arrived.
int pending_interrupt();

// A safe point: runs the registered action when a signal is pending.
void check_interrupt();

}  // namespace ostrel

#pragma once

#include <csignal>

namespace tessarine {

// From the entry of main until the event loop takes them over, SIGINT,
// SIGTERM and SIGHUP are only recorded, so one that comes during start-up
// cannot end the process past its exit path (the service it started, the
// activation socket it claimed). The handler is reset to the default in every
// program the process starts, and no signal is blocked, so children start as
// usual. Calling it again keeps what was recorded.
void hold_quit_signals();

// The last quit signal recorded while they were held, or 0.
int held_quit_signal();

// Carries a signal recorded elsewhere (by the executable, before the window
// part took the handler over) into this record; 0 changes nothing.
void note_quit_signal(int signal_number);

} // namespace tessarine

#pragma once

#include <csignal>

namespace tessarine {

// From the entry of main until the event loop takes them over, SIGINT,
// SIGTERM and SIGHUP are only recorded, so one that comes during start-up
// cannot end the process past its exit path (the service it started, the
// activation socket it claimed); SIGPIPE is ignored, so a closed pipe or
// socket is an error return. The handler is reset to the default in every
// program the process starts, and no signal is blocked, so children start
// as usual. Set up once per process: again, or once this copy follows
// another record, it changes nothing.
void hold_quit_signals();

// The last quit signal recorded while they were held, or 0.
int held_quit_signal();

// The window part's copy of this record: the executable set the signals up
// and its record, read through `record`, is the one that counts.
void follow_quit_signals(int (*record)());

} // namespace tessarine

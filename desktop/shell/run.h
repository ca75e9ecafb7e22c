#pragma once

namespace tessarine {

struct FrontStart;

// The window part's whole run: takes over what the executable started (the
// activation claim, the core service and its output), puts the application
// together, builds it and runs its event loop. Never returns: the process
// ends when the loop does, or on a fatal start-up failure, which stops the
// service first. `front_quit_signal` gives a quit signal the executable
// recorded before this part took the handler over, or 0.
[[noreturn]] void run(FrontStart start, int (*front_quit_signal)());

} // namespace tessarine

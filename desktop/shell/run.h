#pragma once

namespace tessarine {

// Puts the application together, builds it and runs its event loop. Never
// returns: the process ends when the loop does, on a fatal start-up failure,
// or after handing over to an instance that is already running.
[[noreturn]] void run();

} // namespace tessarine

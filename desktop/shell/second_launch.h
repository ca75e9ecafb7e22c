#pragma once

#include <string>
#include <vector>

namespace tessarine {

class App;

// The shell's second-launch callback: brings window `main` back out of the
// minimised state, visible and focused. Does nothing before the window exists.
// The later launch's activation token, when its arguments carry one, goes
// with the focus request and then ends the desktop's startup notification
// for that launch, window or not; its other arguments and its directory are
// not used. When the core service could not start or has ended, starts it
// again; when it runs, a window that no longer shows its page loads it again.
void bring_main_window_back(const App& app, std::vector<std::string> args, std::string cwd);

} // namespace tessarine

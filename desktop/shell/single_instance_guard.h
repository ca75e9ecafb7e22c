#pragma once

#include "platform/web_shell.h"
#include "shell/activation_listener.h"

#include <string>

namespace tessarine {

// Keeps one running instance per user. Run by the component inside the
// build, before the toolkit starts: a later launch hands its working
// directory and arguments to the running instance and ends the process with
// status 0; the first launch starts listening and calls the callback, on a
// component worker thread, for every later launch. When the guard cannot be
// set up the application goes on without it, silently.
class SingleInstanceGuard final : public StartUpGuard {
public:
    SingleInstanceGuard(std::string socket_path, SecondLaunchCallback on_second_launch);

    void start_up_check(const App& app) override;

private:
    std::string m_socket_path;
    SecondLaunchCallback m_on_second_launch;
};

} // namespace tessarine

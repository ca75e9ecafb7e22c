#pragma once

#include "base/unique_fd.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class App;

// The shell's reaction to a later launch: the running application, the later
// launch's arguments (program path first) and its working directory.
using SecondLaunchCallback = std::function<void(const App&, std::vector<std::string> args, std::string cwd)>;

// No real command line comes near this; a connection that sends more is
// dropped, so a runaway sender cannot exhaust the running instance's memory.
inline constexpr std::size_t activation_message_limit = 4 * 1024 * 1024;

// The bound, listening activation socket. Shared by the accept loop that
// serves it and the ActivationLock that stops it at exit; the descriptor is
// closed when the last of them lets go, so the loop never accepts on a
// number that has been reused.
class ActivationListener {
public:
    explicit ActivationListener(UniqueFd listening);
    ActivationListener(const ActivationListener&) = delete;
    ActivationListener& operator=(const ActivationListener&) = delete;

    // Refuses new connections and wakes the accept loop, which then ends.
    // Shuts down the connection being read as well, so a sender that stalls
    // cannot keep the loop alive. A callback already running is not waited for.
    void stop();
    bool stopped() const;

    // The next connection from a process of this user, or nothing once stopped.
    std::optional<UniqueFd> accept_next();

    // Everything the peer sends until it closes, or nothing on a read error,
    // past activation_message_limit, or when stopped meanwhile.
    std::optional<std::string> read_message(const UniqueFd& connection);

private:
    mutable std::mutex m_mutex;
    bool m_stopped = false;
    int m_reading = -1; // the connection read_message is reading, for stop()
    UniqueFd m_listening;
};

// The running instance's listening loop: serves one connection at a time, in
// accept order; each message that decodes is passed to the callback, which
// is waited for. Returns once the listener is stopped.
void accept_activations(const App& app, ActivationListener& listener, const SecondLaunchCallback& on_second_launch);

} // namespace tessarine

#pragma once

#include "base/unique_fd.h"
#include "launcher/single_instance/claim.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tessarine {

class App;

// The shell's reaction to a later launch: the running application, the later
// launch's arguments (program path first) and its working directory.
using SecondLaunchCallback = std::function<void(const App&, std::vector<std::string> args, std::string cwd)>;

// A connection that sends nothing for this long is dropped unanswered.
inline constexpr std::chrono::milliseconds activation_idle_limit = std::chrono::seconds(2);

// What the buffers of all open connections may hold together. A connection
// whose next bytes would not fit is dropped unanswered, so many senders at
// once cannot exhaust the running instance's memory either; the largest
// real launch fits on its own.
inline constexpr std::size_t activation_held_limit = 64 * 1024 * 1024;

// The bound, listening activation sockets and the files they were bound
// at. Shared by the loop that serves them and the ActivationLock that stops
// them at exit. Stopped, the descriptors close when the last of the two lets
// go, so the loop never polls a number that has been reused.
class ActivationListener {
public:
    explicit ActivationListener(std::vector<UniqueFd> listening, std::vector<BoundPath> bound = {},
        std::chrono::milliseconds idle_limit = activation_idle_limit);
    ActivationListener(const ActivationListener&) = delete;
    ActivationListener& operator=(const ActivationListener&) = delete;

    // Removes the socket files it bound, while it still answers on them, so
    // no launch can be replacing them; then refuses new connections (connect
    // gives ECONNREFUSED) and wakes the serving loop, which ends without
    // reading further. Never waits; a callback already running is not
    // waited for.
    void stop();

    // Serves every connection at once, so a slow or silent client holds up
    // nobody: each message that arrives whole (the peer closed) and decodes
    // goes to the callback; a connection from another user, one idle for the
    // idle limit, one longer than activation_message_limit(), one that would
    // take the connections past activation_held_limit or one that is not
    // UTF-8 is closed without calling it. A callback that throws costs only
    // its own launch. Running short of descriptors or memory pauses
    // accepting for a moment; the connections wait in the backlog. Returns
    // once stopped, or when serving cannot go on (a failure of poll or
    // accept that another try would meet again, or an exception): then the
    // files go and the sockets close at once, so a later launch finds
    // nobody and becomes the instance, instead of handing its message to a
    // socket nobody reads.
    void serve(const App& app, const SecondLaunchCallback& on_second_launch);

private:
    enum class Ending { Stopped, Failed };
    Ending serve_until_ended(const App& app, const SecondLaunchCallback& on_second_launch);
    // Removes the bound files that are still ours, then shuts the sockets
    // (stop, while the loop may still poll them) or closes them (the loop
    // has ended). Once only.
    void withdraw(bool close_sockets);

    std::vector<UniqueFd> m_listening;
    std::vector<BoundPath> m_bound;
    UniqueFd m_wake_read;
    UniqueFd m_wake_write;
    std::chrono::milliseconds m_idle_limit;
    std::atomic<bool> m_stopped { false };
    std::mutex m_withdraw_mutex;
    bool m_withdrawn = false; // under m_withdraw_mutex
};

// The running instance's listening loop, on a worker thread; ends with the
// process, or when the listener is stopped.
void accept_activations(const App& app, ActivationListener& listener, const SecondLaunchCallback& on_second_launch);

} // namespace tessarine

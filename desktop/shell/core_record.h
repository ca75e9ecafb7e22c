#pragma once

#include "launcher/core_service/child_process.h"

#include <functional>
#include <mutex>
#include <optional>

namespace tessarine {

class App;

// Where the core service stands, as the record sees it.
enum class CoreState {
    // No service, and none may be started now: before the first start, and
    // while an end is being reported.
    Settling,
    // The record holds the service.
    Running,
    // No service: it could not start or it has ended. A later launch starts
    // it again.
    Down,
    // The app is exiting; nothing is started any more.
    Stopped,
};

// The one place the running core service is kept, so that it can be stopped
// when the application exits. The window part fills it with the service the
// executable started, as the hand-off record gives it, and registers it
// before the build.
struct Core {
    std::mutex mutex;
    std::optional<ChildProcess> child;
    CoreState state = CoreState::Settling;
};

// Puts the child into the record. A child already there is released first:
// its pipe ends are closed (standard input first), but it is neither
// signalled nor waited for. Once the app is exiting (stop_core has run) the
// child is stopped here instead, as stop_core would have; then it returns
// false and nothing may read the child's output.
bool store_child(const App& app, ChildProcess child);

// Takes the child out of the record, kills its process group and every
// process that carries its mark (what it started, wherever that moved to)
// with SIGKILL, closes its standard input and reaps it, waiting at most two
// seconds, all under the lock; the others are left to whoever is their
// parent, or init. Every failure is ignored; an empty record is left as it is.
// Nothing is started after it.
void stop_core(const App& app);
// The same for a record that is not (yet) registered with an app: a start
// that ends before there is one.
void stop_core(Core& core);

// The service with this pid has ended, or has stopped being of use: if the
// record still holds it, stops what is left of its process group and what
// carries its mark, reaps it
// and takes it out, leaving the record Settling until mark_core_down. Gives
// the service's wait status (as waitpid reports it), or nothing when the
// record no longer held it (stop_core got there first) or it could not be
// reaped in time.
std::optional<int> reap_ended_core(const App& app, pid_t pid);

// No service runs and none is on its way: a later launch may start one
// (Settling becomes Down; any other state stays).
void mark_core_down(const App& app);

// Whether the record holds a running service.
bool core_running(const App& app);

// For a later launch: when the service is Down, runs `start` and stores the
// child it gives, all under the record's lock, so that quitting either comes
// first (nothing is started) or waits and then stops the new child; and two
// later launches start one service. `start` gives nothing when the service
// could not start, which leaves it Down. Whether `start` ran.
bool restart_core(const App& app, const std::function<std::optional<ChildProcess>()>& start);

} // namespace tessarine

#pragma once

#include "core_service/child_process.h"

#include <mutex>
#include <optional>

namespace tessarine {

class App;

// The one place the running core service is kept, so that it can be stopped
// when the application exits. Registered empty before the build.
struct Core {
    std::mutex mutex;
    std::optional<ChildProcess> child;
};

// Puts the child into the record. A child already there is released first:
// its pipe ends are closed (standard input first), but it is neither
// signalled nor waited for.
void store_child(const App& app, ChildProcess child);

// Takes the child out of the record, kills its process group with SIGKILL,
// closes its standard input and reaps it, waiting at most two seconds, all
// under the lock. Every failure is ignored; an empty record is left as it is.
void stop_core(const App& app);

} // namespace tessarine

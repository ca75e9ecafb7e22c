#pragma once

#include "base/result.h"

#include <optional>
#include <string>

namespace tessarine {

class App;

// Runs once as the event loop starts, once the windows exist: lets the
// reader judge what it kept (see WindowsCreated) and, when the executable
// could not start the service, shows why on the start page. Always succeeds.
Result<void> setup_core_service(const App& app, const std::optional<std::string>& start_failure);

// Starts reading the output of the service the Core record holds, on a
// thread of its own; does nothing when the record holds none.
void read_started_core_service(const App& app);

// For a later launch, on the thread that serves it, and for the stopped
// bar's Restart button: when the service could not start or has ended (and
// the app is not quitting), tells the window a new service is coming and
// starts the service as at launch. Never more than one at a time. Whether it
// started one (or tried to).
bool restart_core_service(const App& app);

} // namespace tessarine

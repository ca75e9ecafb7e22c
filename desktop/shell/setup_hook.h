#pragma once

#include "base/result.h"

namespace tessarine {

class App;

// Runs once as the event loop starts: starts the core service, keeps it in
// the Core record and reads its handshake on a thread of its own. A service
// that cannot start is reported, never fatal, so this always succeeds.
Result<void> setup_core_service(const App& app);

// For a later launch, on the thread that serves it: when the service could
// not start or has ended (and the app is not quitting), shows the start page
// again and starts the service as at launch. Never more than one at a time.
void restart_core_service(const App& app);

} // namespace tessarine

#pragma once

#include "base/result.h"

namespace tessarine {

class App;

// Runs once as the event loop starts: starts the core service, keeps it in
// the Core record and reads its handshake on a thread of its own. A service
// that cannot start is reported, never fatal, so this always succeeds.
Result<void> setup_core_service(const App& app);

} // namespace tessarine

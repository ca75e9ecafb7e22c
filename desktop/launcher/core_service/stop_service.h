#pragma once

#include "launcher/core_service/child_process.h"

#include <optional>

namespace tessarine {

// Kills the service's process group and every process that carries its mark
// with SIGKILL, closes its standard input and reaps it, waiting at most two
// seconds; its wait status, if it could be reaped in time. What is not
// reaped by then is left to whoever is its parent, or init.
std::optional<int> stop_service(ChildProcess& child);

} // namespace tessarine

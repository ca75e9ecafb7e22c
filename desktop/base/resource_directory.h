#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace tessarine {

// "<directory of the executable>/../lib/tessarine", kept as written: the ".."
// is resolved by the file system, not here.
std::string resource_directory_for_executable(std::string_view real_executable_path);

// The bundle's resources beside the real path of the running executable.
Result<std::string> resource_directory_of_running_executable();

} // namespace tessarine

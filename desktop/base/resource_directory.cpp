/*
 * Finds the resource folder relative to the executable by text alone, after resolving links in the
 * executable's own path.
 */
#include "base/resource_directory.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace tessarine {

std::string resource_directory_for_executable(std::string_view real_executable_path)
{
    auto slash = real_executable_path.rfind('/');
    std::string directory;
    if (slash == std::string_view::npos)
        directory = ".";
    else if (slash == 0)
        directory = "/";
    else
        directory = std::string(real_executable_path.substr(0, slash));
    // Only the root already ends in a slash: "/app" gives "/../lib/tessarine", "/opt/bin/app"
    // gives "/opt/bin/../lib/tessarine".
    if (directory.back() != '/')
        directory += '/';
    return directory + "../lib/tessarine";
}

Result<std::string> resource_directory_of_running_executable()
{
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath("/proc/self/exe", nullptr), &std::free);
    if (!real)
        return Error::from_syscall("realpath(/proc/self/exe)", errno);
    return resource_directory_for_executable(real.get());
}

} // namespace tessarine

#include "core_service/launcher.h"

#include <sys/stat.h>

namespace tessarine {

namespace {

constexpr std::string_view k_script_name = "tessarine.cjs";
constexpr std::string_view k_path_runtime = "node";

// A successful stat() is the whole test: type, permissions and content are
// the runtime's business when it starts.
bool path_exists(const std::string& path)
{
    // The C call would silently stop at an embedded NUL and test another path.
    if (path.find('\0') != std::string::npos)
        return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::string_view build_time_project_directory()
{
    return TESSARINE_PROJECT_DIR;
}

std::string append_path(std::string_view left, std::string_view component)
{
    std::string path(left);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += component;
    return path;
}

LaunchPlan choose_launch_plan(const Result<std::string>& resource_directory, std::string_view project_directory)
{
    if (resource_directory.ok()) {
        const std::string& resources = resource_directory.value();
        std::string script = append_path(append_path(resources, "bin"), k_script_name);
        std::string runtime = append_path(append_path(resources, "runtime"), "node");
        if (path_exists(script)) {
            if (!path_exists(runtime))
                runtime = k_path_runtime;
            return LaunchPlan { std::move(runtime), std::move(script) };
        }
    }

    std::string script = append_path(project_directory, "..");
    script = append_path(script, "dist");
    script = append_path(script, "bin");
    script = append_path(script, k_script_name);
    return LaunchPlan { std::string(k_path_runtime), std::move(script) };
}

} // namespace tessarine

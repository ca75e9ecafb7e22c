#include "launcher/core_service/launch_plan.h"

#include <cerrno>
#include <sys/stat.h>

namespace tessarine {

namespace {

constexpr std::string_view k_script_name = "tessarine.cjs";
constexpr std::string_view k_path_runtime = "node";

// A successful stat() is the whole test: type, permissions and content are
// the runtime's business when it starts. Returns 0, or why stat() failed.
int path_error(const std::string& path)
{
    // The C call would silently stop at an embedded NUL and test another path.
    if (path.find('\0') != std::string::npos)
        return EINVAL;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? 0 : errno;
}

} // namespace

std::optional<std::string_view> build_time_project_directory()
{
#ifdef TESSARINE_PROJECT_DIR
    return TESSARINE_PROJECT_DIR;
#else
    return std::nullopt;
#endif
}

std::string append_path(std::string_view left, std::string_view component)
{
    std::string path(left);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += component;
    return path;
}

Result<LaunchPlan> choose_launch_plan(
    const Result<std::string>& resource_directory, std::optional<std::string_view> project_directory)
{
    if (resource_directory.ok()) {
        const std::string& resources = resource_directory.value();
        std::string script = append_path(append_path(resources, "bin"), k_script_name);
        std::string runtime = append_path(append_path(resources, "runtime"), "node");
        int script_error = path_error(script);
        if (script_error == 0 || !project_directory) {
            if (path_error(runtime) != 0)
                runtime = k_path_runtime;
            LaunchPlan packaged { std::move(runtime), std::move(script) };
            if (script_error != 0)
                return start_error(packaged, script_error);
            return packaged;
        }
    } else if (!project_directory) {
        // Not even the executable's own place is known: name the script alone.
        int err = resource_directory.error().code != 0 ? resource_directory.error().code : ENOENT;
        return start_error(LaunchPlan { std::string(k_path_runtime), std::string(k_script_name) }, err);
    }

    std::string script = append_path(*project_directory, "..");
    script = append_path(script, "dist");
    script = append_path(script, "bin");
    script = append_path(script, k_script_name);
    return LaunchPlan { std::string(k_path_runtime), std::move(script) };
}

Result<ChildProcess> start_core(const Result<std::string>& resource_directory)
{
    TESSARINE_TRY_VALUE(plan, choose_launch_plan(resource_directory, build_time_project_directory()));
    return spawn_core(plan);
}

} // namespace tessarine

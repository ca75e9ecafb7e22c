#pragma once

#include "launcher/core_service/child_process.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// Which program runs which script.
struct LaunchPlan {
    std::string program; // the private runtime's full path, or the bare name "node"
    std::string script;  // full path of tessarine.cjs

    bool operator==(const LaunchPlan&) const = default;
};

// The absolute path of desktop/ on the machine that built the shell, for the
// development layout; nothing in a build made without that layout (a package
// build, which must carry no path of the machine that built it).
std::optional<std::string_view> build_time_project_directory();

// Appends one path component: adds "/" unless the left side is empty or
// already ends in one. Nothing is normalised; ".." stays as written.
std::string append_path(std::string_view left, std::string_view component);

// Packaged layout when <resources>/bin/tessarine.cjs exists (following links),
// with <resources>/runtime/node if that exists too, else "node"; otherwise the
// development layout <project>/../dist/bin/tessarine.cjs run by "node".
// Existence is a successful stat(): a directory counts, a dangling link does
// not, and the runtime is looked at only when the script is there.
// Without a project directory there is no second place to look: a missing
// packaged script is then the error spawn_core would give for it,
// "could not start <program> <script>: <why stat failed> (os error N)".
Result<LaunchPlan> choose_launch_plan(
    const Result<std::string>& resource_directory, std::optional<std::string_view> project_directory);

// The text of a failed start: "could not start <program> <script>: <reason> (os error N)".
Error start_error(const LaunchPlan& plan, int err);

// Starts `program script app --port 0 --exit-with-parent` with standard input
// and output piped and standard error inherited; a bare program name is looked
// up on PATH. The child gets only its three standard streams, default signal
// dispositions and an empty signal mask. On failure nothing is left open and
// the error text is "could not start <program> <script>: <reason> (os error N)".
Result<ChildProcess> spawn_core(const LaunchPlan& plan);

// choose_launch_plan with the application's resource directory and the
// build-time project directory, then spawn_core. Without a resource
// directory the development layout applies; that is not worth a report.
Result<ChildProcess> start_core(const Result<std::string>& resource_directory);

} // namespace tessarine

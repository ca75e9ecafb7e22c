#include "shell/launch.h"

#include "base/app_directories.h"
#include "base/quit_signals.h"
#include "base/resource_directory.h"
#include "config/app_context.h"
#include "core_service/launcher.h"
#include "shell/single_instance/hand_over.h"
#include "shell/single_instance/launch_request.h"
#include "shell/window_part.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace tessarine {

namespace {

// One line of the app's own on standard error.
void say(const std::string& text)
{
    std::fprintf(stderr, "tessarine: %s\n", text.c_str());
    std::fflush(stderr);
}

// Claims the activation socket, or hands this launch to the running
// instance and ends the process.
StartUpClaim claim_or_hand_over()
{
    // The user's runtime directory gives each user an instance of their own
    // that nothing in the shared /tmp can take over; without one, the app's
    // cache folder does when another user holds this user's name in /tmp.
    const std::string& identifier = tessarine_config().identifier;
    std::optional<AppDirectories> folders = app_directories(identifier);
    auto paths = activation_paths(identifier, std::getenv("XDG_RUNTIME_DIR"),
        folders ? std::optional(folders->cache) : std::nullopt);
    StartUpClaim claim = claim_activation_socket(paths, current_activation_message());
    switch (claim.outcome) {
    case Activation::HandedOver:
        std::fflush(nullptr);
        _exit(0);
    case Activation::HandOverFailed:
        std::fflush(stdout);
        say("could not hand over to the running instance: " + claim.failure->message);
        _exit(1);
    case Activation::Listening:
        break;
    case Activation::Unguarded:
        // The shell installs no diagnostic log, so the failure goes nowhere,
        // except for one the user can mend: a directory in /tmp under their
        // name that is not theirs alone (planted by another user, or a link)
        // costs them their single instance until they remove it.
        if (claim.private_directory_refused) {
            say("every launch opens a window of its own: " + claim.private_directory_refused->message);
            claim.private_directory_refused.reset();
        }
        break;
    }
    return claim;
}

// Starts the service into the record; a start that fails is reported on
// standard error now and kept for the start page.
void start_service(FrontStart& start)
{
    // Without a resource directory the development layout applies; that is
    // not worth a report.
    Result<ChildProcess> child = [] () -> Result<ChildProcess> {
        auto plan = choose_launch_plan(resource_directory_of_running_executable(), build_time_project_directory());
        if (!plan)
            return plan.error();
        return spawn_core(*plan);
    }();
    if (!child) {
        say(child.error().message);
        start.start_failure = child.error().message;
        return;
    }
    std::lock_guard lock(start.core->mutex);
    start.core->child.emplace(std::move(child.value()));
    start.core->state = CoreState::Running;
}

// The start cannot go on: the service goes first, then the claim (so the
// next launch finds no socket to clear), then the process.
[[noreturn]] void fail(FrontStart& start, const std::string& why)
{
    say(why);
    stop_core(*start.core);
    start.claim = {};
    std::fflush(stdout);
    _exit(101);
}

// Loads the window part by its absolute path beside the executable's real
// path, never through the library search path or the current directory,
// and runs it.
[[noreturn]] void run_window_part(FrontStart& start)
{
    auto resources = resource_directory_of_running_executable();
    if (!resources)
        fail(start, resources.error().message);
    const std::string path = *resources + "/" + k_window_part_file;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        fail(start, ::dlerror());
    auto entry = reinterpret_cast<TessarineWindowPartEntry>(::dlsym(module, k_window_part_entry));
    if (entry == nullptr)
        fail(start, ::dlerror());
    const TessarineWindowPartHandOff hand_off { k_window_part_version, sizeof(FrontStart), &start, held_quit_signal };
    entry(&hand_off);
    // It refused, and said why.
    stop_core(*start.core);
    start.claim = {};
    std::fflush(nullptr);
    _exit(101);
}

} // namespace

void launch()
{
    FrontStart start;
    start.claim = claim_or_hand_over();
    start.core = std::make_shared<Core>();
    start_service(start);
    run_window_part(start);
}

} // namespace tessarine

#include "launcher/launch.h"

#include "base/app_directories.h"
#include "base/quit_signals.h"
#include "base/resource_directory.h"
#include "launcher/core_service/launch_plan.h"
#include "launcher/core_service/stop_service.h"
#include "launcher/hand_off.h"
#include "launcher/identity.h"
#include "launcher/single_instance/claim.h"
#include "launcher/single_instance/launch_request.h"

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

// What the executable did before the window part was loaded.
struct LaunchState {
    ListeningClaim claim; // empty when unguarded: a launch that handed over never gets here
    ChildProcess service; // no process when it could not start
    // Why the service could not start, already written to standard error;
    // the start page shows it once the window exists.
    std::optional<std::string> start_failure;
};

// Claims the activation socket, or hands this launch to the running
// instance and ends the process. This is the one place the outcome is
// acted on.
ListeningClaim claim_or_hand_over()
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
        }
        break;
    }
    return std::move(claim.listening);
}

// Starts the service; a start that fails is reported on standard error now
// and kept for the start page.
void start_service(LaunchState& start)
{
    Result<ChildProcess> child = start_core(resource_directory_of_running_executable());
    if (!child) {
        say(child.error().message);
        start.start_failure = child.error().message;
        return;
    }
    start.service = std::move(child.value());
}

// The start cannot go on: the service goes first, then the claim (so the
// next launch finds no socket to clear), then the process.
[[noreturn]] void end_start(LaunchState& start)
{
    stop_service(start.service);
    start.claim = {};
    std::fflush(nullptr);
    _exit(101);
}

[[noreturn]] void fail(LaunchState& start, const std::string& why)
{
    say(why);
    end_start(start);
}

// Loads the window part by its absolute path beside the executable's real
// path, never through the library search path or the current directory,
// and runs it.
[[noreturn]] void run_window_part(LaunchState& start)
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
    const HandOff hand_off(std::move(start.service), std::move(start.claim), start.start_failure, held_quit_signal);
    entry(&hand_off.record());
    // It refused, said why and adopted nothing: what the record holds is ours again.
    start.service = adopt_service(hand_off.record());
    start.claim = adopt_claim(hand_off.record());
    end_start(start);
}

} // namespace

void launch()
{
    LaunchState start;
    start.claim = claim_or_hand_over();
    start_service(start);
    run_window_part(start);
}

} // namespace tessarine

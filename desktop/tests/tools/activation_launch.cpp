// One launch for the activation race test, as a process of its own:
//
//     activation_launch <socket path> <later launches to wait for> [<private directory>]
//
// Waits for one byte on standard input ("go"), then claims the path (shared path only), or, given a private directory, at the socket path
// in it first, as a launch without a runtime directory does. A launch that hands over
// ends with status 0, one that failed to with 1. The running instance
// reports "first", waits for standard input to close, then reports how many
// later launches reached it and exits with status 3. The claim goes from the
// launcher's side to the window part's through the hand-off record, as in
// the shipped program.

#include "launcher/hand_off.h"
#include "launcher/single_instance/launch_request.h"
#include "shell/single_instance/serve_claim.h"
#include "support/fake_app.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* report_prefix = "activation-child: ";

void report(const std::string& line)
{
    std::printf("%s%s\n", report_prefix, line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tessarine;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <socket path> <later launches to wait for> [<private directory>]\n", argv[0]);
        return 64;
    }
    std::string path = argv[1];
    std::size_t expected = std::strtoul(argv[2], nullptr, 10);
    ActivationPaths paths { std::nullopt, path, path + ".lock", std::nullopt, std::nullopt };
    if (argc == 4) {
        std::string directory = argv[3];
        paths = ActivationPaths { directory + "/app_si.sock", path, directory + "/app_si.sock.lock", directory, std::nullopt };
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t received = 0;
    test_support::FakeApp fake;
    auto on_second_launch = [&](const App&, std::vector<std::string>, std::string) {
        std::lock_guard lock(mutex);
        ++received;
        arrived.notify_all();
    };

    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1)
        return 4;
    StartUpClaim claim = claim_activation_socket(paths, current_activation_message());
    if (claim.outcome == Activation::HandedOver)
        ::_exit(0);
    if (claim.outcome == Activation::HandOverFailed) {
        report("failed: " + claim.failure->message);
        ::_exit(1);
    }
    const HandOff hand_off(ChildProcess {}, std::move(claim.listening), std::nullopt, nullptr);
    ListeningClaim taken_over = adopt_claim(hand_off.record());
    if (!taken_over.listening()) {
        report("unguarded");
        ::_exit(2);
    }
    serve_claim(fake.app, taken_over.release(), on_second_launch);
    if (fake.services->managed_resource_count() == 0) {
        report("unguarded");
        ::_exit(2);
    }
    report("first");

    while (::read(STDIN_FILENO, &go, 1) > 0) { }
    {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(60), [&] { return received >= expected; });
        report("received " + std::to_string(received));
    }
    fake.services->drop_resources();
    fake.services->join_workers();
    ::_exit(3);
}

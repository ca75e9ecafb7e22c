#include "launcher/hand_off.h"
#include "launcher/single_instance/hand_over.h"
#include "launcher/single_instance/launch_request.h"
#include "shell/single_instance/serve_claim.h"
#include "shell/second_launch.h"
#include "support/fake_app.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessarine {
namespace {

using test_support::FakeApp;
using test_support::WindowCall;
using Kind = WindowCall::Kind;

ActivationPaths shared_only(const std::string& path)
{
    return ActivationPaths { std::nullopt, path, path + ".lock", std::nullopt, std::nullopt };
}

// What the executable claims, as the window part receives it: through the
// plain record of the hand-off.
ListeningClaim claimed_and_handed_over(const std::string& path)
{
    StartUpClaim claim = claim_activation_socket(shared_only(path), current_activation_message());
    const HandOff hand_off(ChildProcess {}, std::move(claim.listening), std::nullopt, nullptr);
    return adopt_claim(hand_off.record());
}

// The window part's side, as it serves what it was handed.
void serve(const FakeApp& fake, ListeningClaim claim)
{
    if (claim.listening())
        serve_claim(fake.app, claim.release(), bring_main_window_back);
}

// The claim as the shell wires it: the first launch's window part registers
// the lock and the listener task; a later launch, even one that sends
// nothing, brings the window back; dropping the resources ends the listener
// and removes the file.
TEST(SingleInstanceGuard, first_launch_listens_and_brings_main_back_for_each_later_one)
{
    test::TemporaryDirectory dir; // private, so tests never meet the real socket path
    std::string path = dir.path() + "/app_si.sock";
    FakeApp fake;
    fake.services->set_windows({ "main" });

    ListeningClaim claim = claimed_and_handed_over(path);
    ASSERT_TRUE(claim.listening());
    serve(fake, std::move(claim));
    EXPECT_EQ(fake.services->managed_resource_count(), 1u);
    EXPECT_EQ(fake.services->spawned_worker_count(), 1u);

    // A second claim at the same path is a later launch: it hands over and says so.
    EXPECT_EQ(claim_activation_socket(shared_only(path), current_activation_message()).outcome, Activation::HandedOver);
    ASSERT_TRUE(fake.services->wait_for_calls(3));

    // A connection that sends nothing still counts as a later launch.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(fake.services->wait_for_calls(6));

    std::vector<WindowCall> once = { { Kind::Restore, "main", "" }, { Kind::Show, "main", "" }, { Kind::Focus, "main", "" } };
    std::vector<WindowCall> expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(fake.services->calls(), expected);

    fake.services->drop_resources();
    fake.services->join_workers();
    struct stat status {};
    EXPECT_NE(::lstat(path.c_str(), &status), 0);
}

TEST(SingleInstanceGuard, goes_on_unguarded_when_the_socket_cannot_be_made)
{
    test::TemporaryDirectory dir; // private, so tests never meet the real socket path
    FakeApp fake;
    // Longer than any socket address can hold.
    std::string path = dir.path() + "/" + std::string(200, 'x') + "_si.sock";
    ListeningClaim claim = claimed_and_handed_over(path);
    EXPECT_FALSE(claim.listening());
    serve(fake, std::move(claim));
    EXPECT_EQ(fake.services->managed_resource_count(), 0u);
    EXPECT_EQ(fake.services->spawned_worker_count(), 0u);
}

// No thread to listen on: the guard lets go of the socket it had bound, so
// later launches do not hand over to nobody, and the app goes on unguarded.
TEST(SingleInstanceGuard, goes_on_unguarded_when_no_worker_thread_can_be_made)
{
    test::TemporaryDirectory dir;
    std::string path = dir.path() + "/app_si.sock";
    FakeApp fake;
    fake.services->refuse_workers(true);
    ListeningClaim claim = claimed_and_handed_over(path);
    ASSERT_TRUE(claim.listening());
    serve(fake, std::move(claim));
    EXPECT_EQ(fake.services->managed_resource_count(), 0u);
    struct stat status {};
    EXPECT_NE(::lstat(path.c_str(), &status), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    EXPECT_EQ(notify_running_instance(path, "/w", deadline).stage, HandOver::Stage::NobodyListening);
}

} // namespace
} // namespace tessarine

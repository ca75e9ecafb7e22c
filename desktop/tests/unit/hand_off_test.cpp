#include "launcher/hand_off.h"
#include "launcher/single_instance/hand_over.h"
#include "launcher/single_instance/launch_request.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {
namespace {

bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

bool exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

int quit_signal_seen()
{
    return SIGTERM;
}

// A claim and a service made by the launcher cross the record and come out
// on the other side as the same descriptors, files and texts: owned once,
// there, and nowhere else.
TEST(HandOff, carries_the_service_and_the_claim_across_as_plain_values)
{
    test::TemporaryDirectory dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    const std::string directory = dir.path() + "/private";
    const ActivationPaths paths { directory + "/app_si.sock", dir.path() + "/shared_si.sock", directory + "/app_si.sock.lock",
        directory, std::nullopt };
    StartUpClaim claim = claim_activation_socket(paths, current_activation_message());
    ASSERT_EQ(claim.outcome, Activation::Listening);
    ASSERT_EQ(claim.listening.held()->sockets.size(), 2u);
    const int first_socket = claim.listening.held()->sockets[0].get();

    int input[2];
    int output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ::close(input[0]);
    ::close(output[1]);
    ChildProcess service;
    service.pid = 4242; // never signalled here
    service.stdin_write = UniqueFd(input[1]);
    service.stdout_read = UniqueFd(output[0]);

    ChildProcess adopted;
    {
        const HandOff hand_off(std::move(service), std::move(claim.listening), "why it did not start", quit_signal_seen);
        const TessarineWindowPartHandOff& record = hand_off.record();
        EXPECT_TRUE(readable_hand_off(&record));
        EXPECT_EQ(record.service_pidfd, -1);
        EXPECT_EQ(record.quit_signal_seen(), SIGTERM);
        EXPECT_EQ(start_failure_of(record), "why it did not start");

        adopted = adopt_service(record);
        ListeningClaim taken = adopt_claim(record);
        ASSERT_TRUE(taken.listening());
        const ClaimedSockets& held = *taken.held();
        ASSERT_EQ(held.sockets.size(), 2u);
        EXPECT_EQ(held.sockets[0].get(), first_socket);
        EXPECT_EQ(held.claim_flock, paths.claim_flock);
        EXPECT_EQ(held.private_directory, paths.private_directory);
        ASSERT_EQ(held.bound.size(), 2u);
        EXPECT_EQ(held.bound[0].path, *paths.per_user);
        EXPECT_EQ(held.bound[1].path, paths.shared);

        // The adopted claim is the live one: a later launch reaches it ...
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        EXPECT_EQ(notify_running_instance(paths.shared, "/w", deadline).stage, HandOver::Stage::Delivered);
        // ... and dropping it withdraws the very files that were bound, which
        // only a faithful copy of each file's identity allows.
        taken = {};
        EXPECT_FALSE(is_open(first_socket));
        EXPECT_FALSE(exists(*paths.per_user));
        EXPECT_FALSE(exists(paths.shared));
        EXPECT_FALSE(exists(paths.claim_flock));
        EXPECT_FALSE(exists(directory));
    }
    EXPECT_EQ(adopted.pid, 4242);
    EXPECT_EQ(adopted.stdin_write.get(), input[1]);
    EXPECT_EQ(adopted.stdout_read.get(), output[0]);
    EXPECT_TRUE(is_open(input[1])) << "the record closed what it handed over";
    adopted.pid = -1;
    adopted.close_pipes();
    EXPECT_FALSE(is_open(input[1]));
    EXPECT_FALSE(is_open(output[0]));
}

// An unguarded launch and a service that could not start: nothing to adopt.
TEST(HandOff, an_empty_start_hands_over_nothing)
{
    const HandOff hand_off(ChildProcess {}, ListeningClaim {}, std::nullopt, quit_signal_seen);
    const TessarineWindowPartHandOff& record = hand_off.record();
    EXPECT_EQ(record.start_failure, nullptr);
    EXPECT_EQ(record.claim_flock, nullptr);
    EXPECT_EQ(record.listening_socket_count, 0u);
    EXPECT_FALSE(adopt_claim(record).listening());
    ChildProcess service = adopt_service(record);
    EXPECT_EQ(service.pid, -1);
    EXPECT_FALSE(service.stdin_write);
    EXPECT_FALSE(service.stdout_read);
    EXPECT_FALSE(service.pidfd);
}

// A module left behind by another build refuses the record before reading any of it.
TEST(HandOff, a_record_of_another_build_is_refused)
{
    const HandOff hand_off(ChildProcess {}, ListeningClaim {}, std::nullopt, quit_signal_seen);
    TessarineWindowPartHandOff other_version = hand_off.record();
    other_version.version += 1;
    TessarineWindowPartHandOff other_size = hand_off.record();
    other_size.size -= 1;
    EXPECT_TRUE(readable_hand_off(&hand_off.record()));
    EXPECT_FALSE(readable_hand_off(&other_version));
    EXPECT_FALSE(readable_hand_off(&other_size));
    EXPECT_FALSE(readable_hand_off(nullptr));
}

} // namespace
} // namespace tessarine

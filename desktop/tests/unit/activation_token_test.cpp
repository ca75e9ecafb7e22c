/*
 * Follows an activation token from the environment of a second launch to the focus request of the
 * instance already running. The token is appended behind the launch's arguments, encoded with them
 * into one message, decoded, and taken off again, so the arguments come out as they went in. The
 * last test joins these steps over a real socket, with a fake application recording the window
 * calls. Two tests change the process environment and put it back, so these tests cannot share a
 * process with threads that read it.
 */
#include "launcher/single_instance/activation_token.h"
#include "shell/single_instance/serve_claim.h"
#include "launcher/single_instance/hand_over.h"
#include "launcher/single_instance/launch_request.h"
#include "launcher/single_instance/message.h"
#include "shell/second_launch.h"
#include "support/fake_app.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using Arguments = std::vector<std::string>;
using test_support::FakeApp;
using test_support::WindowCall;
using Kind = WindowCall::Kind;

// Through the wire and back, as a running instance of this version reads it.
TEST(ActivationToken, travels_in_a_trailer_and_leaves_the_real_arguments_as_they_were)
{
    // The empty argument must survive although arguments are separated by NUL bytes, and the empty
    // list must come back empty. In the third command the real arguments end like a trailer, so
    // only the one appended behind them may be taken off.
    const std::vector<Arguments> commands = {
        { "/usr/bin/tessarine" },
        { "/usr/bin/tessarine", "", "file.txt" },
        { "/usr/bin/tessarine", "--tessarine-activation-token", "x", "1" }, // what looks like a trailer stays an argument
        {},
    };
    for (const Arguments& real : commands) {
        SCOPED_TRACE(real.size());
        std::string wire = encode_activation_message("/home/u", append_activation_token(real, "mutter-1234_TIME42"));
        std::optional<ActivationMessage> message = decode_activation_message(wire);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->working_directory, "/home/u");
        // take_activation_token removes the trailer from the vector it is given, so the decoded
        // arguments are copied and then compared with the real ones.
        Arguments received = message->arguments;
        EXPECT_EQ(take_activation_token(received), "mutter-1234_TIME42");
        EXPECT_EQ(received, real);
    }
}

TEST(ActivationToken, without_a_token_the_message_is_the_plain_one)
{
    Arguments real = { "/usr/bin/tessarine", "a" };
    EXPECT_EQ(append_activation_token(real, std::nullopt), real);
    // A token that is not well formed is dropped like a missing one: the launch goes ahead without
    // it.
    EXPECT_EQ(append_activation_token(real, std::string("has space")), real);
    // The length is given because the text holds NUL bytes, at the first of which a plain C string
    // would end: 1 for the folder, 2 NULs, 18 for the program, 1 NUL and 1 for the last argument
    // make 23.
    EXPECT_EQ(encode_activation_message("/", append_activation_token(real, std::nullopt)),
        std::string("/\0\0/usr/bin/tessarine\0a", 23));
}

// Ordinary command lines, including ones a user might type, are never read
// as carrying a token, and are left untouched.
TEST(ActivationToken, ordinary_arguments_are_not_taken_for_a_trailer)
{
    const std::string marker(activation_token_marker);
    // A trailer is marker, token and the count of arguments before it, so "1" would be right after
    // "prog" alone. The long count is 2 to the 64th plus 1, which wraps round to 1 in 64 bits and
    // must not pass for it.
    const std::vector<Arguments> cases = {
        {},
        { "prog" },
        { "prog", "a", "1" },
        { "prog", marker, "tok" },                    // no count
        { "prog", marker, "tok", "0" },               // count does not match
        { "prog", marker, "tok", "01" },              // not the canonical form
        { "prog", marker, "tok", "+1" },
        { "prog", marker, "tok", "1 " },
        { "prog", marker, "tok", "18446744073709551617" },
        { "prog", "x", "tok", "1" },                  // no marker
        { "prog", marker, "", "1" },                  // empty token
        { "prog", marker, "two words", "1" },         // not a token
        { "prog", marker, std::string(2000, 'a'), "1" },
        { "prog", "tok", marker, "1" },               // marker in the wrong place
    };
    for (const Arguments& original : cases) {
        // Work on a copy, so that a refused trailer can be shown to have changed nothing.
        Arguments arguments = original;
        EXPECT_EQ(take_activation_token(arguments), std::nullopt) << ::testing::PrintToString(original);
        EXPECT_EQ(arguments, original);
    }
}

TEST(ActivationToken, comes_from_the_wayland_variable_first_then_the_x11_one)
{
    struct Row {
        std::map<std::string, std::string> environment;
        std::optional<std::string> token;
    };
    // An empty Wayland variable counts as unset and lets the X11 one through. A malformed token
    // gives none.
    const Row rows[] = {
        { {}, std::nullopt },
        { { { "XDG_ACTIVATION_TOKEN", "wl" } }, "wl" },
        { { { "DESKTOP_STARTUP_ID", "x11_TIME5" } }, "x11_TIME5" },
        { { { "XDG_ACTIVATION_TOKEN", "wl" }, { "DESKTOP_STARTUP_ID", "x11" } }, "wl" },
        { { { "XDG_ACTIVATION_TOKEN", "" }, { "DESKTOP_STARTUP_ID", "x11" } }, "x11" },
        { { { "XDG_ACTIVATION_TOKEN", "bad\ttoken" } }, std::nullopt },
    };
    for (const Row& row : rows) {
        // Stands in for getenv: null for an unset name, otherwise a pointer into the row's map,
        // which outlives the call.
        auto token = activation_token_from_environment([&](const char* name) -> const char* {
            auto it = row.environment.find(name);
            return it == row.environment.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(token, row.token) << ::testing::PrintToString(row.environment);
    }
}

// GTK's library constructor takes DESKTOP_STARTUP_ID out of the environment
// before main runs; the token is still found as the launch was started.
TEST(ActivationToken, is_read_from_the_environment_the_launch_was_started_with)
{
    const char* path_at_start = std::getenv("PATH");
    ASSERT_NE(path_at_start, nullptr);
    // Copied before the variable is removed, as getenv's pointer need not stay valid after that.
    const std::string path(path_at_start);
    ::unsetenv("PATH");
    EXPECT_EQ(launch_environment_variable("PATH"), path) << "a variable taken out after the start";
    ::setenv("PATH", path.c_str(), 1);

    ::setenv("TESSARINE_SET_AFTER_THE_START", "x", 1);
    EXPECT_EQ(launch_environment_variable("TESSARINE_SET_AFTER_THE_START"), std::nullopt);
    ::unsetenv("TESSARINE_SET_AFTER_THE_START");
    // PAT begins the entry for PATH, so the whole name has to match, up to the equals sign.
    EXPECT_EQ(launch_environment_variable("PAT"), std::nullopt) << "a prefix of a name";
    EXPECT_EQ(launch_environment_variable(""), std::nullopt);
}

// A later launch started with a token: the running instance's callback hands
// that token to the focus request, then ends the launch's startup
// notification with it.
TEST(ActivationToken, reaches_the_focus_request_of_the_running_instance)
{
    test::TemporaryDirectory dir;
    const std::string path = dir.path() + "/app_si.sock";
    FakeApp fake;
    fake.services->set_windows({ "main" });
    StartUpClaim claim = claim_activation_socket(ActivationPaths { std::nullopt, path, path + ".lock", std::nullopt, std::nullopt }, current_activation_message());
    ASSERT_EQ(claim.outcome, Activation::Listening);
    // The listening socket passes from the claim to the serving side here, so it must be listening
    // before the second launch connects below.
    serve_claim(fake.app, claim.listening.release(), bring_main_window_back);

    ::setenv("XDG_ACTIVATION_TOKEN", "token-from-the-desktop", 1);
    // The token is set only while the message is built. By the time the message is sent the
    // variable is gone, so the focus request can have the token from the message alone.
    std::string message = current_activation_message();
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    HandOver notified = notify_running_instance(path, message, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_EQ(notified.stage, HandOver::Stage::Delivered) << notified.error.message;
    // Delivery says nothing about the window calls having been made, so wait for all four before
    // comparing them.
    ASSERT_TRUE(fake.services->wait_for_calls(4));
    std::vector<WindowCall> expected = {
        { Kind::Restore, "main", "" },
        { Kind::Show, "main", "" },
        { Kind::Focus, "main", "token-from-the-desktop" },
        { Kind::EndStartupNotification, "", "token-from-the-desktop" },
    };
    EXPECT_EQ(fake.services->calls(), expected);

    // Done while the fake application still exists, since the serving started above works on it.
    fake.services->drop_resources();
    fake.services->join_workers();
}

} // namespace
} // namespace tessarine

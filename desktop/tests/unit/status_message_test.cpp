/*
 * Checks the sentence built from a child's wait status and the script that a message sends to the
 * window labelled main. The first test forks real children, so the status words come from the
 * system and not from hand-made numbers. The other two call show_message on a fake app and then
 * read back the window calls it recorded.
 */
#include "core_service/status_message.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tessarine {
namespace {

using test_support::FakeApp;
using test_support::WindowCall;

// Real wait statuses, from children that ended each way.
TEST(service_end_description, names_the_exit_status_or_the_signal)
{
    struct Row {
        const char* name;
        void (*end)();
        std::string expected;
    };
    // The functions end the child by _exit or a signal, which skips exit handlers and leaves
    // output buffered by the parent unprinted in the child.
    const Row rows[] = {
        { "exit status 0", [] { ::_exit(0); }, "the local service ended (exit status 0)" },
        { "exit status 3", [] { ::_exit(3); }, "the local service ended (exit status 3)" },
        { "exit status 255", [] { ::_exit(255); }, "the local service ended (exit status 255)" },
        { "SIGKILL", [] { ::kill(::getpid(), SIGKILL); }, "the local service ended (signal 9)" },
        { "SIGTERM", [] { ::kill(::getpid(), SIGTERM); }, "the local service ended (signal 15)" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Should the signal fail to end the child, the _exit(100) after this keeps it from
            // running on as a second test program, and no row expects that status.
            row.end();
            ::_exit(100);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(service_end_description(status), row.expected);
    }
}

TEST(show_message, runs_the_status_script_in_window_main_only)
{
    FakeApp fake;
    fake.services->set_windows({ "main", "other" });
    show_message(fake.app, "first");
    show_message(fake.app, "could not start \"node\"");

    auto calls = fake.services->calls();
    // Two messages with two windows open must give two calls, not four. The assertion also guards
    // the indexing below.
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.kind, WindowCall::Kind::RunScript);
        EXPECT_EQ(call.label, "main");
    }
    EXPECT_EQ(calls[0].text, R"(document.getElementById('status').textContent = "first";)");
    EXPECT_EQ(calls[1].text, R"(document.getElementById('status').textContent = "could not start \"node\"";)");
}

TEST(show_message, does_nothing_without_window_main)
{
    FakeApp fake;
    fake.services->set_windows({ "other" });
    show_message(fake.app, "lost");
    EXPECT_TRUE(fake.services->calls().empty());
}

} // namespace
} // namespace tessarine

// `tessarine --help` and `--version` answer before anything else happens,
// so they work without any display.

#include "support/app_process.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine {
namespace {

using test::ExitStatus;

TEST(command_line, help_and_version_print_and_exit_without_a_display)
{
    const test::EnvironmentChanges no_display = {
        { "DISPLAY", std::nullopt },
        { "WAYLAND_DISPLAY", std::nullopt },
    };
    auto version = test::run_command({ TESSARINE_SHELL_BINARY, "--version" }, test::Deadline(), no_display);
    ASSERT_TRUE(version.ok()) << version.error().message;
    EXPECT_EQ(version->status, ExitStatus::code(0));
    EXPECT_EQ(version->out, "tessarine 0.2.1\n");
    EXPECT_EQ(version->err, "");

    auto help = test::run_command({ TESSARINE_SHELL_BINARY, "--help" }, test::Deadline(), no_display);
    ASSERT_TRUE(help.ok()) << help.error().message;
    EXPECT_EQ(help->status, ExitStatus::code(0));
    EXPECT_TRUE(help->out.starts_with("Usage: tessarine")) << help->out;
    EXPECT_NE(help->out.find("--version"), std::string::npos) << help->out;
    EXPECT_EQ(help->err, "");

    // Anywhere else they are ordinary arguments: this launch goes on to look
    // for a display, finds none and fails.
    auto later = test::run_command({ TESSARINE_SHELL_BINARY, "file", "--version" }, test::Deadline(), no_display);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->status, ExitStatus::code(101)) << later->err;
    EXPECT_EQ(later->out, "");
}

} // namespace
} // namespace tessarine

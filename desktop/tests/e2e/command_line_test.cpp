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
    struct Row {
        const char* option;
        bool help;
    };
    for (const Row row : { Row { "--version", false }, Row { "-V", false }, Row { "--help", true }, Row { "-h", true } }) {
        SCOPED_TRACE(row.option);
        auto run = test::run_command({ TESSARINE_SHELL_BINARY, row.option }, test::Deadline(), no_display);
        ASSERT_TRUE(run.ok()) << run.error().message;
        EXPECT_EQ(run->status, ExitStatus::code(0)) << run->err;
        EXPECT_EQ(run->err, "");
        if (row.help) {
            EXPECT_TRUE(run->out.starts_with("Usage: tessarine")) << run->out;
            EXPECT_NE(run->out.find("-V, --version"), std::string::npos) << run->out;
            EXPECT_NE(run->out.find("-h, --help"), std::string::npos) << run->out;
        } else {
            EXPECT_EQ(run->out, "tessarine " TESSARINE_PROJECT_VERSION "\n");
        }
    }

    // Anywhere else they are ordinary arguments, and so is any other option:
    // these launches go on to look for a display, find none and fail.
    for (const char* first : { "file", "-v", "-H", "--Version" }) {
        SCOPED_TRACE(first);
        auto later = test::run_command({ TESSARINE_SHELL_BINARY, first, "--version", "-V" }, test::Deadline(), no_display);
        ASSERT_TRUE(later.ok()) << later.error().message;
        EXPECT_EQ(later->status, ExitStatus::code(101)) << later->err;
        EXPECT_EQ(later->out, "");
    }
}

} // namespace
} // namespace tessarine

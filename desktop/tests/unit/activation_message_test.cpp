#include "config/app_context.h"
#include "base/utf8.h"
#include "shell/activation_message.h"
#include "shell/activation_socket_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using namespace std::string_literals;

const std::string fffd = "\xEF\xBF\xBD";

TEST(ActivationSocketPath, replaces_dots_and_dashes_only)
{
    struct Row {
        const char* name;
        std::string identifier;
        std::string expected;
    };
    const Row rows[] = {
        { "configured identifier", "com.corvane.tessarine", "/tmp/com_corvane_tessarine_si.sock" },
        { "dashes too", "org.example-app.nightly-build", "/tmp/org_example_app_nightly_build_si.sock" },
        { "other characters unchanged", "Org.Ex_ample+1", "/tmp/Org_Ex_ample+1_si.sock" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(activation_socket_path(row.identifier), row.expected);
    }
}

TEST(ActivationSocketPath, follows_the_configured_identifier)
{
    Config config;
    config.identifier = "com.corvane.tessarine";
    EXPECT_EQ(activation_socket_path(config), "/tmp/com_corvane_tessarine_si.sock");
}

TEST(ActivationUtf8, replaces_each_maximal_subpart_once)
{
    struct Row {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Row rows[] = {
        { "well-formed text unchanged", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x90\x8D\x88", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x90\x8D\x88" },
        { "latin-1 byte", "caf\xE9", "caf" + fffd },
        { "truncated three-byte sequence", "a\xE2\x82z", "a" + fffd + "z" },
        { "truncated four-byte sequence at the end", "a\xF0\x90\x8D", "a" + fffd },
        { "overlong two-byte form", "\xC0\xAF", fffd + fffd },
        { "overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd },
        { "surrogate", "\xED\xA0\x80", fffd + fffd + fffd },
        { "above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd },
        { "stray continuation bytes", "\x80\xBF", fffd + fffd },
        { "bytes that never start a sequence", "\xF5\xFF", fffd + fffd },
        { "zero bytes are text", "a\0b"s, "a\0b"s },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(to_utf8_lossy(row.bytes), row.expected);
        EXPECT_EQ(is_valid_utf8(row.bytes), row.bytes == row.expected);
    }
}

TEST(ActivationMessage, encodes_directory_separator_and_joined_arguments)
{
    struct Row {
        const char* name;
        std::string directory;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Row rows[] = {
        { "no arguments beyond the program", "/home/ada", { "/usr/bin/tessarine" }, "/home/ada\0\0/usr/bin/tessarine"s },
        { "empty argument keeps its place", "/w", { "prog", "", "x" }, "/w\0\0prog\0\0x"s },
        { "empty last argument", "/w", { "prog", "" }, "/w\0\0prog\0"s },
        { "directory not valid UTF-8", "/tmp/caf\xE9", { "prog" }, "/tmp/caf" + fffd + "\0\0prog"s },
        { "argument not valid UTF-8", "/w", { "prog", "\xFFx" }, "/w\0\0prog\0"s + fffd + "x" },
        { "directory unknown", "", { "prog" }, "\0\0prog"s },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string encoded = encode_activation_message(row.directory, row.arguments);
        EXPECT_EQ(encoded, row.expected);

        // What one copy writes, another reads back as the converted text.
        std::vector<std::string> converted;
        for (const std::string& argument : row.arguments)
            converted.push_back(to_utf8_lossy(argument));
        EXPECT_EQ(decode_activation_message(encoded), (ActivationMessage { to_utf8_lossy(row.directory), converted }));
    }
}

TEST(ActivationMessage, decodes_at_the_first_double_zero)
{
    struct Row {
        const char* name;
        std::string bytes;
        std::optional<ActivationMessage> expected;
    };
    const Row rows[] = {
        { "empty connection", "", ActivationMessage { "", { "" } } },
        { "no double zero", "/w\0prog"s, ActivationMessage { "", { "" } } },
        { "nothing after the separator", "/w\0\0"s, ActivationMessage { "/w", { "" } } },
        { "first pair wins, empty pieces kept", "/w\0\0\0a\0\0b"s, ActivationMessage { "/w", { "", "a", "", "b" } } },
        { "trailing zero gives an empty last argument", "/w\0\0prog\0"s, ActivationMessage { "/w", { "prog", "" } } },
        { "invalid UTF-8 in the directory", "/w\xFF\0\0prog"s, std::nullopt },
        { "invalid UTF-8 in an argument", "/w\0\0prog\0\xC0\xAF"s, std::nullopt },
        { "invalid UTF-8 without a separator", "\xE2\x82", std::nullopt },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode_activation_message(row.bytes), row.expected);
    }
}

} // namespace
} // namespace tessarine

/*
 * Checks the text side of single-instance activation: where the socket path lies, how bytes become
 * valid UTF-8, and how a launch's directory and arguments are packed into one message and read
 * back. Each table-driven test runs its rows through one loop. The path tests call
 * activation_paths and then without_private_directory, which steps down from one candidate
 * directory to the next until the shared path alone is left. The message tests build on the
 * conversion tests, because encoding converts invalid bytes first while decoding rejects them. No
 * socket is opened here; only directories below a temporary one are made.
 */
#include "config/app_context.h"
#include "base/utf8.h"
#include "launcher/single_instance/message.h"
#include "launcher/single_instance/paths.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessarine {
namespace {

using namespace std::string_literals;

// U+FFFD, the replacement character, as its three UTF-8 bytes; expected texts hold one copy for
// each replaced piece.
const std::string fffd = "\xEF\xBF\xBD";

// The last row shows the limit of the rule: in "Org.Ex_ample+1" only the dot changes, while
// capitals, the underscore and the plus sign stay.
TEST(ActivationSocketPath, replaces_dots_and_dashes_only)
{
    struct Row {
        const char* name;
        std::string identifier;
        std::string expected;
    };
    const Row rows[] = {
        // Fixed: every copy of the shell, whatever its version, meets there.
        { "the app's own identifier", tessarine_config().identifier, "/tmp/com_corvane_tessarine_si.sock" },
        { "dashes too", "org.example-app.nightly-build", "/tmp/org_example_app_nightly_build_si.sock" },
        { "other characters unchanged", "Org.Ex_ample+1", "/tmp/Org_Ex_ample+1_si.sock" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(activation_socket_path(row.identifier), row.expected);
    }
}

// The runtime directory is trusted only when nobody else can put files in it.
// Without a runtime directory that can be trusted, the user's own path lies
// in their private directory in /tmp, which the claim makes when missing.
TEST(ActivationPaths, use_the_runtime_directory_only_when_it_is_private)
{
    test::TemporaryDirectory dir;
    const std::string name = "com_corvane_tessarine_si.sock";
    // The name carries the effective user id, so two users never share a fallback directory.
    const std::string fallback = "/tmp/tessarine-" + std::to_string(::geteuid());
    struct Row {
        // In the table below, a bare name is the socket file name declared above, not this label.
        const char* name;
        std::string runtime_directory; // created with `mode` when set
        // Zero means the directory is not created, which the missing, relative, empty and unset
        // rows need.
        mode_t mode;
        // Tells an absent variable (null pointer) from one set to the empty string; both must lead
        // to the fallback.
        bool unset;
        std::optional<std::string> runtime_per_user; // else the private directory's
    };
    // Write permission for others decides, not read permission: 0755 is accepted, while 0770 and
    // 01777 are refused, the latter despite its sticky bit. The trailing-slash row also expects no
    // doubled slash in the joined path.
    const Row rows[] = {
        { "private directory", dir.path() + "/private", 0700, false, dir.path() + "/private/" + name },
        { "trailing slash", dir.path() + "/slash/", 0700, false, dir.path() + "/slash/" + name },
        { "readable by others", dir.path() + "/readable", 0755, false, dir.path() + "/readable/" + name },
        { "group-writable", dir.path() + "/group", 0770, false, std::nullopt },
        { "world-writable", dir.path() + "/world", 01777, false, std::nullopt },
        { "missing", dir.path() + "/missing", 0, false, std::nullopt },
        { "relative", "relative", 0, false, std::nullopt },
        { "empty", "", 0, false, std::nullopt },
        { "unset", "", 0, true, std::nullopt },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.mode != 0) {
            ASSERT_EQ(::mkdir(row.runtime_directory.c_str(), 0700), 0);
            // The mode is set separately because mkdir applies the umask: under 022, asking for
            // 01777 would lose the write bits for others, and the row would no longer test a
            // world-writable directory.
            ASSERT_EQ(::chmod(row.runtime_directory.c_str(), row.mode), 0);
        }
        const std::string cache = "/home/ada/.cache/com.corvane.tessarine";
        ActivationPaths paths = activation_paths("com.corvane.tessarine", row.unset ? nullptr : row.runtime_directory.c_str(), cache);
        EXPECT_EQ(paths.shared, "/tmp/" + name);
        EXPECT_EQ(paths.per_user, row.runtime_per_user.value_or(fallback + "/" + name));
        EXPECT_EQ(paths.claim_flock, *paths.per_user + ".lock");
        // Set only when the runtime directory was refused, since an accepted one exists already
        // and needs no making.
        EXPECT_EQ(paths.private_directory, row.runtime_per_user ? std::nullopt : std::optional(fallback));
        // The cache folder stands in only for the private directory in /tmp.
        EXPECT_EQ(paths.fallback_directory, row.runtime_per_user ? std::nullopt : std::optional(cache));

        // Done without the private directory: the fallback directory next,
        // then the shared path alone.
        ActivationPaths next = without_private_directory(paths);
        // Refused rows take two steps, from /tmp to the cache folder and then to the shared path;
        // accepted rows have no fallback and arrive there in one. The checks after this block
        // therefore hold for both.
        if (!row.runtime_per_user) {
            EXPECT_EQ(next.per_user, cache + "/" + name);
            EXPECT_EQ(next.shared, paths.shared);
            EXPECT_EQ(next.claim_flock, cache + "/" + name + ".lock");
            EXPECT_EQ(next.private_directory, cache);
            EXPECT_EQ(next.fallback_directory, std::nullopt);
            next = without_private_directory(next);
        }
        EXPECT_EQ(next.per_user, std::nullopt);
        EXPECT_EQ(next.shared, paths.shared);
        // With no per-user path left, the lock file moves beside the shared socket.
        EXPECT_EQ(next.claim_flock, paths.shared + ".lock");
        EXPECT_EQ(next.private_directory, std::nullopt);
        EXPECT_EQ(next.fallback_directory, std::nullopt);
    }
}

// The cache folder is a fallback only where a socket can be bound in it: the
// socket path with its terminating zero must fit a socket address (108
// bytes on Linux), and the folder must be named by an absolute path.
TEST(ActivationPaths, fall_back_to_the_cache_folder_only_where_the_socket_fits)
{
    const std::string name = "/com_corvane_tessarine_si.sock";
    // With 108 bytes for the address, one for the terminating zero and 30 for the name with its
    // slash, 77 remain for the folder. A folder of 78 would need 109 bytes and is refused.
    const std::size_t longest = sizeof(sockaddr_un::sun_path) - 1 - name.size();
    // The length counts the leading slash, so it must be at least 1.
    auto folder_of_length = [](std::size_t length) { return "/" + std::string(length - 1, 'c'); };
    struct Row {
        const char* name;
        std::optional<std::string> cache;
        bool fallback;
    };
    const Row rows[] = {
        { "a home's cache folder", "/home/ada/.cache/com.corvane.tessarine", true },
        { "as long as fits", folder_of_length(longest), true },
        { "one byte too long", folder_of_length(longest + 1), false },
        { "relative", "cache/com.corvane.tessarine", false },
        { "no home", std::nullopt, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A null runtime directory forces the private directory in /tmp, the only case in which a
        // fallback is offered.
        ActivationPaths paths = activation_paths("com.corvane.tessarine", nullptr, row.cache);
        EXPECT_EQ(paths.fallback_directory, row.fallback ? row.cache : std::nullopt);
        if (row.fallback) {
            // Checks the table itself: a row marked as usable must really fit, terminating zero
            // included.
            EXPECT_LE((*row.cache + name).size() + 1, sizeof(sockaddr_un::sun_path));
        }
    }
}

TEST(ActivationPaths, ignore_a_runtime_directory_of_another_user)
{
    // Giving a directory to another user with chown takes privilege, so an ordinary run skips this
    // test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a directory of another user";
    test::TemporaryDirectory dir;
    std::string other = dir.path() + "/other";
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    // The mode stays 0700, so the foreign owner is the only ground for refusal.
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    ActivationPaths paths = activation_paths("com.corvane.tessarine", other.c_str());
    // The 0 is the effective user id, which the skip above guarantees.
    EXPECT_EQ(paths.private_directory, "/tmp/tessarine-0");
    EXPECT_EQ(paths.per_user, "/tmp/tessarine-0/com_corvane_tessarine_si.sock");
}

// Bytes that begin a possible sequence are replaced together, others one by one. E2 82 before "z"
// is a good start cut short and gives one U+FFFD; in E0 80 AF, 80 cannot follow E0, so each byte
// gives its own, three in all.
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
        // Text is valid exactly when conversion leaves it unchanged, which ties the two functions
        // together.
        EXPECT_EQ(is_valid_utf8(row.bytes), row.bytes == row.expected);
    }
}

// The layout is the directory, two zero bytes, then the arguments with one zero between neighbours
// and none after the last. So "prog", "", "x" becomes prog 0 0 x, and a trailing zero stands for
// an empty last argument.
TEST(ActivationMessage, encodes_directory_separator_and_joined_arguments)
{
    struct Row {
        const char* name;
        std::string directory;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // The s suffix keeps the zero bytes; a plain literal would be cut at the first one when made
    // into a string.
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
        // Compared with the converted text, as replaced bytes cannot be recovered.
        EXPECT_EQ(decode_activation_message(encoded), (ActivationMessage { to_utf8_lossy(row.directory), converted }));
    }
}

// Only the first double zero separates; later ones are empty arguments. After "/w" and its
// separator, the bytes 0 a 0 0 b split into "", "a", "", "b".
TEST(ActivationMessage, decodes_at_the_first_double_zero)
{
    struct Row {
        const char* name;
        std::string bytes;
        // Empty means invalid UTF-8 only. A message without a separator still decodes, to an empty
        // directory and one empty argument, unless its bytes are invalid.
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

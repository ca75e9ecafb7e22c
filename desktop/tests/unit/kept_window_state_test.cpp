/*
 * Checks that a window's size and maximised flag survive from one run to the next. The text form
 * is tested first on its own, by parsing accepted and refused inputs and by a round trip through
 * the formatter. The same state then goes through real files in a temporary directory, where
 * replacement, permissions, failed writes and unusual file kinds matter. Reading and parsing
 * report every refusal as an empty optional, while writing returns a result with an error. The
 * last test touches no file: it replays size events and checks which state comes out to be kept.
 */
#include "platform/kept_window_state.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using tessarine::format_kept_window_state;
using tessarine::k_kept_window_state_limit;
using tessarine::KeptWindowState;
using tessarine::kept_window_state_path;
using tessarine::parse_kept_window_state;
using tessarine::read_kept_window_state;
using tessarine::write_kept_window_state;
using tessarine::test::read_file;
using tessarine::test::TemporaryDirectory;
using tessarine::test::write_file;

namespace tessarine {

// For gtest's messages, found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const KeptWindowState& state)
{
    // The flag is printed only when set, so two states of equal size that differ in it still look
    // different in a failure message.
    return out << state.size << (state.maximized ? " maximised" : "");
}

} // namespace tessarine

namespace {

// Lists every entry, names with a leading dot included, so a leftover temporary file shows up
// whatever it is called. Sorted because directory iteration has no defined order.
std::vector<std::string> names_in(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(KeptWindowState, reads_only_exactly_its_own_shape)
{
    struct Row {
        const char* name;
        std::string text;
        std::optional<KeptWindowState> expected;
    };
    // Both sides of the range are pinned: 1 and 32767 are accepted, 0 and 32768 refused. 1e400 is
    // valid JSON grammar but too large for a double. The last row is a good 45-byte object
    // followed by as many spaces as the limit, so only its length can be the reason to refuse it;
    // white space after the object is otherwise fine, as the second row shows.
    const Row rows[] = {
        { "as written", R"({"width":1000,"height":700,"maximized":false})", KeptWindowState { { 1000, 700 }, false } },
        { "maximised, spaced, any order", " {\n \"maximized\": true, \"height\": 820, \"width\": 1280 }\n",
            KeptWindowState { { 1280, 820 }, true } },
        { "unknown members are ignored", R"({"width":1000,"height":700,"maximized":false,"x":5})",
            KeptWindowState { { 1000, 700 }, false } },
        { "the largest size", R"({"width":32767,"height":1,"maximized":false})", KeptWindowState { { 32767, 1 }, false } },
        { "empty", "", std::nullopt },
        { "not JSON", "width=1000 height=700", std::nullopt },
        { "cut short", R"({"width":1000,"height":70)", std::nullopt },
        { "trailing garbage", R"({"width":1000,"height":700,"maximized":false} x)", std::nullopt },
        { "an array", "[1000,700,false]", std::nullopt },
        { "a number", "1000", std::nullopt },
        { "no maximised state", R"({"width":1000,"height":700})", std::nullopt },
        { "no height", R"({"width":1000,"maximized":false})", std::nullopt },
        { "a size as text", R"({"width":"1000","height":700,"maximized":false})", std::nullopt },
        { "a fractional size", R"({"width":1000.5,"height":700,"maximized":false})", std::nullopt },
        { "a zero size", R"({"width":0,"height":700,"maximized":false})", std::nullopt },
        { "a negative size", R"({"width":1000,"height":-700,"maximized":false})", std::nullopt },
        { "a size past the largest", R"({"width":32768,"height":700,"maximized":false})", std::nullopt },
        { "a size past any integer", R"({"width":1e400,"height":700,"maximized":false})", std::nullopt },
        { "maximised as a number", R"({"width":1000,"height":700,"maximized":1})", std::nullopt },
        { "null", R"({"width":null,"height":700,"maximized":false})", std::nullopt },
        { "bad UTF-8", "{\"width\":1000,\"height\":700,\"maximized\":false,\"\xff\":1}", std::nullopt },
        { "over the size limit", R"({"width":1000,"height":700,"maximized":false})" + std::string(k_kept_window_state_limit, ' '),
            std::nullopt },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_kept_window_state(row.text), row.expected);
    }
}

TEST(KeptWindowState, reads_back_what_it_writes)
{
    // The parser is strict, so this ties the formatter to it: a member renamed or written as
    // another type on one side only would fail here.
    for (const KeptWindowState& state : { KeptWindowState { { 1280, 820 }, false }, KeptWindowState { { 901, 33 }, true } }) {
        SCOPED_TRACE(format_kept_window_state(state));
        EXPECT_EQ(parse_kept_window_state(format_kept_window_state(state)), state);
    }
}

TEST(KeptWindowStatePath, is_a_file_named_after_a_plain_label)
{
    EXPECT_EQ(kept_window_state_path("/s/app", "main"), "/s/app/main-window.json");
    // A label becomes part of a file name, so one that is empty, starts with a dot or holds a
    // slash gives no path. Joined as it stands, "../main" would lead to /s/main-window.json,
    // outside the directory.
    for (const char* label : { "", ".", "..", ".hidden", "a/b", "../main" }) {
        SCOPED_TRACE(label);
        EXPECT_EQ(kept_window_state_path("/s/app", label), std::nullopt);
    }
    EXPECT_EQ(kept_window_state_path("", "main"), std::nullopt);
}

TEST(KeptWindowStateFile, is_replaced_whole_and_private_whatever_the_umask)
{
    TemporaryDirectory directory;
    const std::string path = directory / "main-window.json";
    write_file(path, "old and longer than the new content, which must not keep its tail");
    // Readable by others at first, so that a write which kept the old file's mode would fail the
    // 0600 check below.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    // With a mask of 0 nothing is taken off the mode the writer asks for, so 0600 must come from
    // the writer itself. The mask belongs to the whole process and is put back before the first
    // assertion that could leave the test.
    mode_t old_mask = ::umask(0);
    auto written = write_kept_window_state(path, { { 1000, 700 }, true });
    ::umask(old_mask);
    ASSERT_TRUE(written.ok()) << written.error().message;

    EXPECT_EQ(read_kept_window_state(path), (KeptWindowState { { 1000, 700 }, true }));
    EXPECT_EQ(read_file(path), format_kept_window_state({ { 1000, 700 }, true }));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // 07777 also covers the set-user-ID, set-group-ID and sticky bits, not just the permissions.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string> { "main-window.json" }) << "a temporary file was left";
}

TEST(KeptWindowStateFile, a_write_that_cannot_happen_leaves_nothing_behind)
{
    TemporaryDirectory directory;
    // The target is a folder: rename refuses, and the new file goes again.
    const std::string path = directory / "main-window.json";
    std::filesystem::create_directory(path);
    EXPECT_FALSE(write_kept_window_state(path, { { 1000, 700 }, false }).ok());
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string> { "main-window.json" });
    // Here the directory itself is missing, so the write must report failure without having any
    // place to put a new file.
    EXPECT_FALSE(write_kept_window_state(directory / "missing/main-window.json", { { 1000, 700 }, false }).ok());
}

TEST(KeptWindowStateFile, reads_nothing_from_what_is_not_a_small_regular_file)
{
    TemporaryDirectory directory;
    const std::string good = R"({"width":1000,"height":700,"maximized":false})";
    write_file(directory / "good.json", good);
    // Valid JSON with only white space added, so its size alone makes it unreadable.
    write_file(directory / "big.json", good + std::string(k_kept_window_state_limit, '\n'));
    // The link leads to a file that reads well, so an empty result shows that links are not
    // followed.
    ASSERT_EQ(::symlink((directory / "good.json").c_str(), (directory / "link.json").c_str()), 0);
    std::filesystem::create_directory(directory / "folder.json");
    // A FIFO with no writer would block a plain open.
    ASSERT_EQ(::mkfifo((directory / "fifo.json").c_str(), 0600), 0);

    // The control: the same content in a regular file is read, so the refusals below come from the
    // kind or size of the file.
    EXPECT_EQ(read_kept_window_state(directory / "good.json"), (KeptWindowState { { 1000, 700 }, false }));
    for (const char* name : { "missing.json", "big.json", "link.json", "folder.json", "fifo.json" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_kept_window_state(directory / name), std::nullopt);
    }
}

// What is kept after a run: the size the user chose, never the one the shell
// fitted the window to on a small screen (1300 x 830 kept from a big screen,
// fitted to 1016 x 728 with the frame guessed, then 1022 x 743 once framed).
TEST(KeptSizeChoice, keeps_the_users_size_and_never_a_fitted_one)
{
    using tessarine::KeptSizeChoice;
    using tessarine::WindowSize;
    const WindowSize kept { 1300, 830 };
    const WindowSize guessed { 1016, 728 };
    const WindowSize framed { 1022, 743 };
    // A Resized step stands for any size the window reports, whether the user or the shell caused
    // it. A Fitted step comes before the report it causes, which is how the two can be told apart.
    struct Step {
        enum { Fitted, Resized } kind;
        WindowSize size;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        bool maximized;
        KeptWindowState expected;
    };
    // In the second row each report equals the fit just before it, so 1300 x 830 stays. Once the
    // user has picked 950 x 650, a report of 1022 x 743 counts as a choice too, although it equals
    // the last fit. At scale 2 the fitted size is half of 1022 x 743, rounded down to 511 x 371.
    // Sizes with a zero or negative side change nothing.
    const Row rows[] = {
        { "a screen it fits: nothing changes", { { Step::Fitted, kept }, { Step::Resized, kept } }, false, { kept, false } },
        { "fitted to a small screen",
            { { Step::Fitted, guessed }, { Step::Resized, guessed }, { Step::Fitted, framed }, { Step::Resized, framed } }, false,
            { kept, false } },
        { "at scale 2", { { Step::Fitted, { 511, 371 } }, { Step::Resized, { 511, 371 } } }, false, { kept, false } },
        { "resized by the user on the big screen", { { Step::Fitted, kept }, { Step::Resized, { 1000, 700 } } }, false,
            { { 1000, 700 }, false } },
        { "resized by the user on the small screen",
            { { Step::Fitted, framed }, { Step::Resized, framed }, { Step::Resized, { 950, 650 } } }, false, { { 950, 650 }, false } },
        { "resized by the user, then back to the fitted size",
            { { Step::Fitted, framed }, { Step::Resized, framed }, { Step::Resized, { 950, 650 } }, { Step::Resized, framed } },
            false, { framed, false } },
        { "maximised on the small screen", { { Step::Fitted, framed }, { Step::Resized, framed } }, true, { kept, true } },
        { "resized by the user, then maximised",
            { { Step::Fitted, framed }, { Step::Resized, framed }, { Step::Resized, { 950, 650 } } }, true, { { 950, 650 }, true } },
        { "no size at all is no choice", { { Step::Resized, { 0, 0 } }, { Step::Resized, { -1, 700 } } }, false, { kept, false } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new choice for each row, starting from the size kept by the earlier run, which is also
        // the answer when no step counts as the user's.
        KeptSizeChoice choice(kept);
        for (const Step& step : row.steps) {
            if (step.kind == Step::Fitted)
                choice.fitted(step.size);
            else
                choice.resized(step.size);
        }
        // The maximised flag is given only at the end and does not alter the size, so the size to
        // return to is kept along with it.
        EXPECT_EQ(choice.to_keep(row.maximized), row.expected);
    }
}

// How many lines a page can make the shell write to standard error: lines
// offered at times in, lines written out.

#include "platform/line_pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using namespace std::chrono_literals;

// Every time is handed to LinePace as an argument, so windows of seconds pass without any waiting.
const LinePace::Clock::time_point t0 {};

// `count` distinct lines of `kind`, "<kind> <first>" .. , offered at `at`;
// the lines written out.
std::vector<std::string> offer_many(LinePace& pace, const std::string& kind, int first, int count, LinePace::Clock::time_point at)
{
    std::vector<std::string> out;
    // The number makes each line different, so only the limit for the kind can hold one back, not
    // the rule about repeated lines.
    for (int i = first; i < first + count; ++i) {
        // One offer can give back two lines, an older window's count and then the line itself, so
        // all of them are appended.
        auto lines = pace.offer(kind, kind + " " + std::to_string(i), at);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

// What offer_many gives back when nothing is held back and no count is due.
std::vector<std::string> numbered(const std::string& kind, int first, int count)
{
    std::vector<std::string> lines;
    for (int i = first; i < first + count; ++i)
        lines.push_back(kind + " " + std::to_string(i));
    return lines;
}

TEST(LinePace, twenty_lines_of_a_kind_go_out_in_five_seconds_then_one_line_counts_the_rest)
{
    struct Row {
        const char* name;
        int offered;
        std::vector<std::string> written;
        std::vector<std::string> counted_at_end;
    };
    // Whatever exceeds twenty is counted: 21 - 20 = 1 and 40000 - 20 = 39980.
    const Row rows[] = {
        { "a few", 3, numbered("refused", 0, 3), {} },
        { "exactly twenty", 20, numbered("refused", 0, 20), {} },
        { "twenty-one", 21, numbered("refused", 0, 20), { LinePace::left_out_line("refused", 1) } },
        { "forty thousand", 40000, numbered("refused", 0, 20), { LinePace::left_out_line("refused", 39980) } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LinePace pace;
        EXPECT_EQ(offer_many(pace, "refused", 0, row.offered, t0 + 1s), row.written);
        // The lines came at 1 s, so the window ends at 6 s; this is one millisecond short of it.
        EXPECT_EQ(pace.ended(t0 + 5999ms), std::vector<std::string> {}) << "the window has not ended yet";
        if (row.counted_at_end.empty()) {
            EXPECT_FALSE(pace.next_count_at().has_value());
        } else {
            EXPECT_EQ(pace.next_count_at(), std::optional(t0 + 6s)) << "the window started with the kind's first line";
        }
        EXPECT_EQ(pace.ended(t0 + 6s), row.counted_at_end);
        EXPECT_EQ(pace.ended(t0 + 20s), std::vector<std::string> {}) << "each count is told once";
        EXPECT_FALSE(pace.next_count_at().has_value());
    }
}

TEST(LinePace, kinds_are_counted_apart_and_windows_start_again)
{
    LinePace pace;
    EXPECT_EQ(offer_many(pace, "a", 0, 25, t0), numbered("a", 0, 20));
    EXPECT_EQ(offer_many(pace, "b", 0, 22, t0 + 2s), numbered("b", 0, 20)) << "another kind has its own twenty";
    // The earlier of two pending counts: a's window ends at 5 s, b's at 2 + 5 = 7 s.
    EXPECT_EQ(pace.next_count_at(), std::optional(t0 + 5s));
    EXPECT_EQ(pace.ended(t0 + 5s), std::vector<std::string> { LinePace::left_out_line("a", 5) });
    EXPECT_EQ(pace.next_count_at(), std::optional(t0 + 7s));

    // A line of the kind after its window: the count of the window before
    // comes first when it is still untold, then a new window begins.
    auto out = pace.offer("b", "b 100", t0 + 8s);
    // b's first window ended at 7 s with 22 - 20 = 2 lines left out, and ended was not called
    // since, so this offer has to tell the count.
    EXPECT_EQ(out, (std::vector<std::string> { LinePace::left_out_line("b", 2), "b 100" }));
    // "b 100" opened the window at 8 s and used one of its twenty places, which leaves 19. Of the
    // 30 lines, 11 are left out and counted at 13 s.
    EXPECT_EQ(offer_many(pace, "b", 101, 30, t0 + 9s), numbered("b", 101, 19));
    EXPECT_EQ(pace.ended(t0 + 13s), std::vector<std::string> { LinePace::left_out_line("b", 11) });
}

TEST(LinePace, the_same_line_goes_once_in_five_seconds_and_is_not_counted_as_left_out)
{
    LinePace pace;
    EXPECT_EQ(pace.offer("k", "same", t0), std::vector<std::string> { "same" });
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(pace.offer("k", "same", t0 + 1s), std::vector<std::string> {});
    // The hundred repeats leave no count pending, unlike lines held back by the limit.
    EXPECT_FALSE(pace.next_count_at().has_value());
    // Exactly five seconds are enough for the line to go again. It opens a new window and takes
    // the first of its twenty places, so 19 of the next 21 lines go out.
    EXPECT_EQ(pace.offer("k", "same", t0 + 5s), std::vector<std::string> { "same" });
    // A line left out by the limit may go in a later window.
    EXPECT_EQ(offer_many(pace, "k", 0, 21, t0 + 5s).size(), 19u);
    // "k 19" and "k 20" were the two left out. As "k 20" was never written, it is not a repeat and
    // goes out right after the count.
    EXPECT_EQ(pace.offer("k", "k 20", t0 + 10s), (std::vector<std::string> { LinePace::left_out_line("k", 2), "k 20" }));
}

TEST(LinePace, the_count_line_names_the_kind)
{
    // The kind appears whole between the quotes, including its own prefix and the character
    // outside ASCII.
    EXPECT_EQ(LinePace::left_out_line("tessarine: not opening \u2026: the page asked without a click or key from the user", 39980),
        "tessarine: 39980 more lines like \"tessarine: not opening \u2026: the page asked without a click or key from the user\" "
        "were left out");
}

} // namespace
} // namespace tessarine

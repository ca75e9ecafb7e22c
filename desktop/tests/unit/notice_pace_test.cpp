#include "platform/notice_pace.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using tessarine::NoticePace;

namespace {

const NoticePace::Clock::time_point t0 {};

} // namespace

TEST(NoticePace, bursts_of_five_then_one_a_second)
{
    struct Row {
        const char* name;
        // When notices come, and how many of those at each moment go out.
        std::vector<std::pair<std::chrono::milliseconds, int>> notices;
        std::vector<int> shown;
    };
    const Row rows[] = {
        { "a flood at once gives five", { { 0ms, 1000 } }, { 5 } },
        { "then one a second", { { 0ms, 5 }, { 500ms, 3 }, { 1s, 3 }, { 1500ms, 3 }, { 2s, 3 } }, { 5, 0, 1, 0, 1 } },
        { "quiet seconds come back, up to five", { { 0ms, 5 }, { 3s, 10 }, { 60s, 10 } }, { 5, 3, 5 } },
        { "part of a second is kept towards the next",
            { { 0ms, 5 }, { 1500ms, 2 }, { 2100ms, 2 }, { 2900ms, 2 }, { 3000ms, 2 } }, { 5, 1, 1, 0, 1 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NoticePace pace;
        std::vector<int> shown;
        for (auto [at, count] : row.notices) {
            int out = 0;
            for (int i = 0; i < count; ++i)
                out += pace.may_show(t0 + at);
            shown.push_back(out);
        }
        EXPECT_EQ(shown, row.shown);
    }
}

TEST(NoticePace, a_steady_flood_never_gets_ahead_of_the_limit)
{
    NoticePace pace;
    int shown = 0;
    for (auto at = 0ms; at <= 60s; at += 8ms) {
        shown += pace.may_show(t0 + at);
        ASSERT_LE(shown, NoticePace::k_burst + at / 1s) << "at " << at.count() << " ms";
    }
    EXPECT_EQ(shown, NoticePace::k_burst + 60);
}

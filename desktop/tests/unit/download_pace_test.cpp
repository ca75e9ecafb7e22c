/*
 * Plays scripted presses, page loads and download starts against DownloadPace and compares each
 * answer. Presses go into a UserInputLog, which the pace consults on a load or a start. Times are
 * made up and handed in, so minutes of behaviour are checked without waiting.
 */
#include "platform/download_pace.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using tessarine::DownloadAnswer;
using tessarine::DownloadPace;
using tessarine::UserInputLog;

namespace {

const UserInputLog::Clock::time_point t0 {};

struct Step {
    enum Kind { Press, Load, Start } kind;
    std::chrono::milliseconds at;
    // A Start step that names no answer expects a refusal that is not told.
    DownloadAnswer expected = DownloadAnswer::Refuse; // for Start
    // For Start: how long before `at` the page asked for it.
    std::chrono::milliseconds asked_before = std::chrono::milliseconds(0);
};

struct Row {
    const char* name;
    std::vector<Step> steps;
};

constexpr auto allow = DownloadAnswer::Allow;
constexpr auto tell = DownloadAnswer::RefuseAndTell;

} // namespace

TEST(DownloadPace, downloads_against_the_users_presses)
{
    // In the first row the refusal at 14s stays quiet though the last telling was at 10ms, because
    // only 9s passed since the refusal at 5s; the 10s gap before 24s starts a new burst. In the
    // row about asking, the download that begins at 9s was asked for at 200ms, just after the
    // press at 100ms, while the one at 10100ms was asked for at 9900ms, before the press at 10s.
    const Row rows[] = {
        { "one without the user, then refusals told once a burst",
            { { Step::Start, 0ms, allow }, { Step::Start, 10ms, tell }, { Step::Start, 20ms }, { Step::Start, 5s },
                { Step::Start, 14s }, { Step::Start, 24s, tell }, { Step::Start, 25s } } },
        { "each press allows one more",
            { { Step::Start, 0ms, allow }, { Step::Press, 100ms }, { Step::Start, 200ms, allow }, { Step::Start, 300ms, tell },
                { Step::Press, 400ms }, { Step::Start, 500ms, allow }, { Step::Start, 600ms, tell } } },
        { "a press two seconds old allows none",
            { { Step::Start, 0ms, allow }, { Step::Press, 100ms }, { Step::Start, 2101ms, tell } } },
        { "a page that reloads itself gets no second one",
            { { Step::Start, 0ms, allow }, { Step::Load, 100ms }, { Step::Start, 200ms, tell } } },
        { "a new page after a press of the user's gets its own",
            { { Step::Start, 0ms, allow }, { Step::Press, 100ms }, { Step::Load, 200ms }, { Step::Start, 5s, allow },
                { Step::Start, 5100ms, tell } } },
        { "what counts is the press before the page asked, not before the download began",
            { { Step::Start, 0ms, allow }, { Step::Press, 100ms }, { Step::Start, 9s, allow, 8800ms }, { Step::Press, 10s },
                { Step::Start, 10100ms, tell, 200ms } } },
        { "the user's download leaves the page its own",
            { { Step::Press, 0ms }, { Step::Start, 100ms, allow }, { Step::Start, 200ms, allow }, { Step::Start, 300ms, tell } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UserInputLog input;
        DownloadPace pace;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(testing::Message() << "step at " << step.at.count() << " ms");
            switch (step.kind) {
            case Step::Press:
                input.note_press(t0 + step.at);
                break;
            case Step::Load:
                // The log decides whether this load renews the page's own download: it does after
                // a press, not after a mere reload.
                pace.page_loaded(input);
                break;
            case Step::Start:
                EXPECT_EQ(pace.page_starts(input, t0 + step.at - step.asked_before, t0 + step.at), step.expected);
                break;
            }
        }
    }
}

TEST(DownloadPace, a_flood_is_one_burst_however_long_it_lasts)
{
    UserInputLog input;
    DownloadPace pace;
    // This spends the page's own download, so with no press in the log the rest are refused.
    ASSERT_EQ(pace.page_starts(input, t0, t0), DownloadAnswer::Allow);
    int told = 0;
    // The 1200 attempts come 500ms apart, too close together for a burst to end.
    for (auto at = 1ms; at < 10min; at += 500ms)
        told += pace.page_starts(input, t0 + at, t0 + at) == DownloadAnswer::RefuseAndTell;
    EXPECT_EQ(told, 1);
}

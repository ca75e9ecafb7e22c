// How often a page may print or download against the user's presses: one
// rule for both, the print dialog's rows with the user closing it.

#include "platform/press_pace.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using tessarine::PressAnswer;
using tessarine::PressPace;
using tessarine::UserInputLog;

namespace {

const UserInputLog::Clock::time_point t0 {};

struct Step {
    // Decline: the user closes the print dialog.
    enum Kind { Press, Load, Ask, Decline } kind;
    std::chrono::milliseconds at;
    PressAnswer expected = PressAnswer::Refuse; // for Ask
    // For Ask: how long before `at` the page asked (a download begins once
    // its response has come).
    std::chrono::milliseconds asked_before = std::chrono::milliseconds(0);
};

struct Row {
    const char* name;
    std::vector<Step> steps;
};

constexpr auto allow = PressAnswer::Allow;
constexpr auto tell = PressAnswer::RefuseAndTell;

} // namespace

TEST(PressPace, page_requests_against_the_users_presses)
{
    const Row rows[] = {
        // Print dialogs.
        { "a print loop without the user gets one dialog",
            { { Step::Ask, 0ms, allow }, { Step::Ask, 200ms, tell }, { Step::Ask, 400ms }, { Step::Ask, 60s, tell } } },
        { "after the user closes it the loop stays ignored",
            { { Step::Ask, 0ms, allow }, { Step::Decline, 1s }, { Step::Ask, 1200ms, tell }, { Step::Ask, 60s, tell } } },
        { "a new press opens it again, once",
            { { Step::Ask, 0ms, allow }, { Step::Decline, 500ms }, { Step::Press, 3s }, { Step::Ask, 3100ms, allow },
                { Step::Ask, 3200ms, tell }, { Step::Decline, 3500ms }, { Step::Ask, 3600ms }, { Step::Press, 4s },
                { Step::Ask, 4100ms, allow } } },
        { "a press two seconds old is no user action",
            { { Step::Ask, 0ms, allow }, { Step::Press, 1s }, { Step::Ask, 3001ms, tell } } },
        { "a press made while the dialog was open is used up by closing it",
            { { Step::Ask, 0ms, allow }, { Step::Press, 500ms }, { Step::Decline, 600ms }, { Step::Ask, 700ms, tell } } },
        { "a dialog the user asked for, closed, is not reopened by the same press",
            { { Step::Press, 0ms }, { Step::Ask, 100ms, allow }, { Step::Decline, 200ms }, { Step::Ask, 300ms, tell } } },
        { "a page that reloads itself gets no second dialog",
            { { Step::Ask, 0ms, allow }, { Step::Load, 100ms }, { Step::Ask, 200ms, tell }, { Step::Decline, 300ms },
                { Step::Load, 400ms }, { Step::Ask, 500ms } } },
        { "a new page after a press of the user's gets its own dialog",
            { { Step::Ask, 0ms, allow }, { Step::Decline, 100ms }, { Step::Press, 200ms }, { Step::Load, 300ms },
                { Step::Ask, 5s, allow }, { Step::Ask, 5200ms, tell } } },
        { "a load before the first request changes nothing",
            { { Step::Load, 0ms }, { Step::Ask, 100ms, allow }, { Step::Ask, 200ms, tell } } },
        // Downloads.
        { "one download without the user, then refusals told once a burst",
            { { Step::Ask, 0ms, allow }, { Step::Ask, 10ms, tell }, { Step::Ask, 20ms }, { Step::Ask, 5s },
                { Step::Ask, 14s }, { Step::Ask, 24s, tell }, { Step::Ask, 25s } } },
        { "each press allows one more download",
            { { Step::Ask, 0ms, allow }, { Step::Press, 100ms }, { Step::Ask, 200ms, allow }, { Step::Ask, 300ms, tell },
                { Step::Press, 400ms }, { Step::Ask, 500ms, allow }, { Step::Ask, 600ms, tell } } },
        { "a press two seconds old allows no download",
            { { Step::Ask, 0ms, allow }, { Step::Press, 100ms }, { Step::Ask, 2101ms, tell } } },
        { "a page that reloads itself gets no second download",
            { { Step::Ask, 0ms, allow }, { Step::Load, 100ms }, { Step::Ask, 200ms, tell } } },
        { "a new page after a press of the user's gets its own download",
            { { Step::Ask, 0ms, allow }, { Step::Press, 100ms }, { Step::Load, 200ms }, { Step::Ask, 5s, allow },
                { Step::Ask, 5100ms, tell } } },
        { "what counts is the press before the page asked, not before the download began",
            { { Step::Ask, 0ms, allow }, { Step::Press, 100ms }, { Step::Ask, 9s, allow, 8800ms }, { Step::Press, 10s },
                { Step::Ask, 10100ms, tell, 200ms } } },
        { "a new page's own download starts a new burst of refusals",
            { { Step::Ask, 0ms, allow }, { Step::Ask, 100ms, tell }, { Step::Press, 200ms }, { Step::Load, 300ms },
                { Step::Ask, 3s, allow }, { Step::Ask, 3100ms, tell } } },
        { "the user's download leaves the page its own",
            { { Step::Press, 0ms }, { Step::Ask, 100ms, allow }, { Step::Ask, 200ms, allow }, { Step::Ask, 300ms, tell } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UserInputLog input;
        PressPace pace;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(testing::Message() << "step at " << step.at.count() << " ms");
            switch (step.kind) {
            case Step::Press:
                input.note_press(t0 + step.at);
                break;
            case Step::Load:
                pace.page_loaded(input);
                break;
            case Step::Decline:
                pace.user_declined(input);
                break;
            case Step::Ask:
                EXPECT_EQ(pace.page_asks(input, t0 + step.at - step.asked_before, t0 + step.at), step.expected);
                break;
            }
        }
    }
}

TEST(PressPace, a_flood_is_one_burst_however_long_it_lasts)
{
    UserInputLog input;
    PressPace pace;
    ASSERT_EQ(pace.page_asks(input, t0, t0), PressAnswer::Allow);
    int told = 0;
    for (auto at = 1ms; at < 10min; at += 500ms)
        told += pace.page_asks(input, t0 + at, t0 + at) == PressAnswer::RefuseAndTell;
    EXPECT_EQ(told, 1);
}

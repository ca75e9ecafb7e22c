#include "platform/print_pace.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using tessarine::PrintAnswer;
using tessarine::PrintPace;
using tessarine::UserInputLog;

namespace {

const UserInputLog::Clock::time_point t0 {};

struct Step {
    enum Kind { Press, Load, Ask, Close } kind;
    std::chrono::milliseconds at;
    PrintAnswer expected = PrintAnswer::Ignore; // for Ask
};

struct Row {
    const char* name;
    std::vector<Step> steps;
};

constexpr auto show = PrintAnswer::Show;
constexpr auto ignore = PrintAnswer::Ignore;

} // namespace

TEST(PrintPace, page_requests_against_the_users_presses)
{
    const Row rows[] = {
        { "a print loop without the user gets one dialog",
            { { Step::Ask, 0ms, show }, { Step::Ask, 200ms }, { Step::Ask, 400ms }, { Step::Ask, 60s } } },
        { "after the user closes it the loop stays ignored",
            { { Step::Ask, 0ms, show }, { Step::Close, 1s }, { Step::Ask, 1200ms }, { Step::Ask, 60s } } },
        { "a new press opens it again, once",
            { { Step::Ask, 0ms, show }, { Step::Close, 500ms }, { Step::Press, 3s }, { Step::Ask, 3100ms, show },
                { Step::Ask, 3200ms }, { Step::Close, 3500ms }, { Step::Ask, 3600ms }, { Step::Press, 4s },
                { Step::Ask, 4100ms, show } } },
        { "a press two seconds old is no user action",
            { { Step::Ask, 0ms, show }, { Step::Press, 1s }, { Step::Ask, 3001ms } } },
        { "a press made while the dialog was open is used up by closing it",
            { { Step::Ask, 0ms, show }, { Step::Press, 500ms }, { Step::Close, 600ms }, { Step::Ask, 700ms } } },
        { "a dialog the user asked for, closed, is not reopened by the same press",
            { { Step::Press, 0ms }, { Step::Ask, 100ms, show }, { Step::Close, 200ms }, { Step::Ask, 300ms } } },
        { "a page that reloads itself gets no second dialog",
            { { Step::Ask, 0ms, show }, { Step::Load, 100ms }, { Step::Ask, 200ms }, { Step::Close, 300ms },
                { Step::Load, 400ms }, { Step::Ask, 500ms } } },
        { "a new page after a press of the user's gets its own dialog",
            { { Step::Ask, 0ms, show }, { Step::Close, 100ms }, { Step::Press, 200ms }, { Step::Load, 300ms },
                { Step::Ask, 5s, show }, { Step::Ask, 5200ms } } },
        { "a load before the first request changes nothing", { { Step::Load, 0ms }, { Step::Ask, 100ms, show }, { Step::Ask, 200ms } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UserInputLog input;
        PrintPace pace;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(testing::Message() << "step at " << step.at.count() << " ms");
            switch (step.kind) {
            case Step::Press:
                input.note_press(t0 + step.at);
                break;
            case Step::Load:
                pace.page_loaded(input);
                break;
            case Step::Close:
                pace.dialog_closed(input);
                break;
            case Step::Ask:
                EXPECT_EQ(pace.page_asks(input, t0 + step.at), step.expected);
                break;
            }
        }
    }
}

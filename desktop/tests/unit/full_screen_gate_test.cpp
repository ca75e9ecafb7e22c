// When a page may take the whole screen: only right after the user's own
// press in its main frame. Plain logic; no display needed.

#include "platform/full_screen_gate.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using tessarine::FullScreenAnswer;
using tessarine::FullScreenGate;
using tessarine::UserInputLog;

namespace {

const UserInputLog::Clock::time_point t0 {};

struct Step {
    // Press: the window sees a press; MainFrame / OtherFrame: a frame tells
    // that the press landed in it; Ask: the page asks for full screen.
    enum Kind { Press, MainFrame, OtherFrame, Ask } kind;
    std::chrono::milliseconds at;
    // An Ask step that names no answer expects a refusal.
    FullScreenAnswer expected = FullScreenAnswer::Refuse; // for Ask
};

struct Row {
    const char* name;
    std::vector<Step> steps;
};

constexpr auto allow = FullScreenAnswer::Allow;

} // namespace

TEST(FullScreenGate, requests_against_where_the_users_press_landed)
{
    // A frame's report holds for the latest press only: in the row with an untold second click,
    // the press at 100ms makes the report from 5ms worthless at 110ms. An answer uses the press up
    // either way, so in the last row the main frame's report at 20ms comes too late to help the
    // request at 30ms.
    const Row rows[] = {
        { "a click in the main frame", { { Step::Press, 0ms }, { Step::MainFrame, 5ms }, { Step::Ask, 10ms, allow } } },
        { "without any press", { { Step::Ask, 0ms } } },
        { "a click in a frame of another site", { { Step::Press, 0ms }, { Step::OtherFrame, 5ms }, { Step::Ask, 10ms } } },
        { "the window saw the press but no frame told of it (a widget of the shell's, an auto-repeat)",
            { { Step::Press, 0ms }, { Step::Ask, 10ms } } },
        { "a main-frame click, then one the page did not tell of",
            { { Step::Press, 0ms }, { Step::MainFrame, 5ms }, { Step::Press, 100ms }, { Step::Ask, 110ms } } },
        { "a main-frame click, then one in another frame",
            { { Step::Press, 0ms }, { Step::MainFrame, 5ms }, { Step::Press, 100ms }, { Step::OtherFrame, 105ms },
                { Step::Ask, 110ms } } },
        { "another frame's click, then the main frame's",
            { { Step::Press, 0ms }, { Step::OtherFrame, 5ms }, { Step::Press, 100ms }, { Step::MainFrame, 105ms },
                { Step::Ask, 110ms, allow } } },
        { "one press, one full screen",
            { { Step::Press, 0ms }, { Step::MainFrame, 5ms }, { Step::Ask, 10ms, allow }, { Step::Ask, 500ms } } },
        { "a press long ago", { { Step::Press, 0ms }, { Step::MainFrame, 5ms }, { Step::Ask, 10s } } },
        { "a frame's word without any press the window saw", { { Step::MainFrame, 0ms }, { Step::Ask, 10ms } } },
        { "a refused request spends the press",
            { { Step::Press, 0ms }, { Step::OtherFrame, 5ms }, { Step::Ask, 10ms }, { Step::MainFrame, 20ms }, { Step::Ask, 30ms } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The log and the gate both remember earlier steps, so each row starts with new ones.
        UserInputLog input;
        FullScreenGate gate;
        for (const Step& step : row.steps) {
            switch (step.kind) {
            case Step::Press:
                // The press is noted in the log alone; the gate is not told and finds it there
                // when it is next called.
                input.note_press(t0 + step.at);
                break;
            case Step::MainFrame:
            case Step::OtherFrame:
                // The report carries no time of its own and is matched with what the log holds,
                // which is why rows put the Press step before the frame's step.
                gate.press_in_page(input, step.kind == Step::MainFrame);
                break;
            case Step::Ask:
                // Asking changes the gate, so page_asks must run just once for each Ask step. The
                // time in the message tells apart two requests in one row.
                EXPECT_EQ(gate.page_asks(input, t0 + step.at), step.expected) << "asked at " << step.at.count() << " ms";
                break;
            }
        }
    }
}

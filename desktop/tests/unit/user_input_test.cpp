/*
 * Exercises the log that decides whether the user has just pressed something. Presses come in
 * directly through note_press or as key events, from which the log must drop repeats and
 * modifiers; recent asks about the latest press without using it up, and take uses it. Every time
 * is passed in as an argument, so the tests run on made-up clock values and never sleep.
 */
#include "platform/user_input.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using tessarine::UserInputLog;

namespace {

// The clock's epoch serves as the start; only distances from it matter.
const UserInputLog::Clock::time_point t0 {};

} // namespace

TEST(UserInputLog, a_press_counts_for_two_seconds_only)
{
    UserInputLog log;
    EXPECT_FALSE(log.recent(t0 + 1s)) << "no press yet";
    log.note_press(t0);
    EXPECT_TRUE(log.recent(t0));
    // The limit itself still counts: exactly 2 s is recent and one millisecond more is not.
    EXPECT_TRUE(log.recent(t0 + 2s));
    EXPECT_FALSE(log.recent(t0 + 2s + 1ms));
    // A clock read taken before the press is not after it.
    EXPECT_FALSE(log.recent(t0 - 1ms));
}

TEST(UserInputLog, each_press_is_taken_once)
{
    UserInputLog log;
    EXPECT_FALSE(log.take(t0));
    log.note_press(t0);
    EXPECT_TRUE(log.take(t0 + 100ms));
    EXPECT_FALSE(log.take(t0 + 200ms)) << "a second use of the same press";
    log.note_press(t0 + 300ms);
    EXPECT_TRUE(log.take(t0 + 400ms));
    // This press is 2.5 s old when it is asked for, so it has run out although nothing took it.
    log.note_press(t0 + 500ms);
    EXPECT_FALSE(log.take(t0 + 3s)) << "a press too long ago is not spent later";
    log.note_press(t0 + 4s);
    log.note_press(t0 + 4s + 10ms);
    EXPECT_TRUE(log.take(t0 + 4s + 20ms));
    EXPECT_FALSE(log.take(t0 + 4s + 30ms)) << "two quick presses give one use, not a stock";
    // The total counts noted presses, whether they were taken, ran out or were merged into one
    // use.
    EXPECT_EQ(log.presses(), 5u);
}

namespace {

// GDK key values (X11 keysyms) and hardware keycodes of a common keyboard.
constexpr unsigned k_down_arrow = 0xff54, k_backspace = 0xff08, k_letter_a = 0x61;
constexpr unsigned k_shift_l = 0xffe1, k_control_r = 0xffe4, k_caps_lock = 0xffe5, k_alt_l = 0xffe9, k_super_l = 0xffeb,
                   k_num_lock = 0xff7f, k_level3_shift = 0xfe03, k_mode_switch = 0xff7e;
// The keycode names the physical key and is all that key_up receives, while the key value can
// change with the modifiers held.
constexpr unsigned k_code_down = 116, k_code_backspace = 22, k_code_a = 38, k_code_shift = 50;

// One scripted event. Button and FocusLost leave both numbers at zero, as the loop below does not
// read them for these kinds.
struct KeyStep {
    enum class Kind { Down, Up, Button, FocusLost } kind;
    unsigned keycode = 0;
    unsigned keyval = 0;
};

KeyStep down(unsigned keycode, unsigned keyval) { return { KeyStep::Kind::Down, keycode, keyval }; }
KeyStep up(unsigned keycode) { return { KeyStep::Kind::Up, keycode, 0 }; }
KeyStep button() { return { KeyStep::Kind::Button }; }
KeyStep focus_lost() { return { KeyStep::Kind::FocusLost }; }

} // namespace

TEST(UserInputLog, only_a_key_going_down_that_was_up_or_a_button_is_a_press)
{
    struct Row {
        const char* name;
        std::vector<KeyStep> steps;
        unsigned long presses;
    };
    // In the row where a key is released after another went down, A and Down give two presses, the
    // release frees only A, the repeat of Down adds nothing, and A going down again makes three.
    // Losing the focus forgets held keys, since their release may never arrive, so the next Down
    // event counts once more. The changed key value adds nothing because the keycode is still 38.
    const Row rows[] = {
        { "a tap", { down(k_code_a, k_letter_a), up(k_code_a) }, 1 },
        { "a held key repeating", { down(k_code_down, k_down_arrow), down(k_code_down, k_down_arrow),
                                      down(k_code_down, k_down_arrow), down(k_code_down, k_down_arrow), up(k_code_down) },
            1 },
        { "two taps", { down(k_code_backspace, k_backspace), up(k_code_backspace), down(k_code_backspace, k_backspace) }, 2 },
        { "two keys held together", { down(k_code_a, k_letter_a), down(k_code_down, k_down_arrow), down(k_code_a, k_letter_a) }, 2 },
        { "a key released after another went down", { down(k_code_a, k_letter_a), down(k_code_down, k_down_arrow),
                                                         up(k_code_a), down(k_code_down, k_down_arrow), down(k_code_a, k_letter_a) },
            3 },
        { "a lone Shift, held", { down(k_code_shift, k_shift_l), down(k_code_shift, k_shift_l), up(k_code_shift) }, 0 },
        { "Shift with a letter", { down(k_code_shift, k_shift_l), down(k_code_a, 0x41), up(k_code_a), up(k_code_shift) }, 1 },
        { "the repeat's key value changes under a modifier", { down(k_code_a, k_letter_a), down(k_code_a, 0x41) }, 1 },
        { "a held key seen again after the focus came back", { down(k_code_down, k_down_arrow), focus_lost(),
                                                                  down(k_code_down, k_down_arrow), down(k_code_down, k_down_arrow) },
            2 },
        { "a release for a key never seen going down", { up(k_code_a), down(k_code_a, k_letter_a) }, 1 },
        { "buttons", { button(), button(), down(k_code_a, k_letter_a), button() }, 4 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh log for each row, as held keys and the total would otherwise carry over.
        UserInputLog log;
        auto at = t0;
        for (const KeyStep& step : row.steps) {
            at += 30ms;
            switch (step.kind) {
            case KeyStep::Kind::Down: log.key_down(step.keycode, step.keyval, at); break;
            case KeyStep::Kind::Up: log.key_up(step.keycode); break;
            case KeyStep::Kind::Button: log.note_press(at); break;
            case KeyStep::Kind::FocusLost: log.focus_lost(); break;
            }
        }
        EXPECT_EQ(log.presses(), row.presses);
    }
}

TEST(UserInputLog, a_held_key_gives_one_thing_however_long_it_repeats)
{
    UserInputLog log;
    log.key_down(k_code_backspace, k_backspace, t0);
    // Taking the first press leaves the log with nothing to give, so any later success would have
    // to come from a repeat.
    EXPECT_TRUE(log.take(t0 + 10ms));
    // Three seconds of repeats, each one asking again.
    for (auto at = t0 + 500ms; at < t0 + 3s; at += 33ms) {
        log.key_down(k_code_backspace, k_backspace, at);
        EXPECT_FALSE(log.take(at + 1ms));
    }
    // The last repeat came at 2.975 s, so if repeats renewed the press it would still be recent
    // here.
    EXPECT_FALSE(log.recent(t0 + 3s)) << "repeats do not keep the press fresh";
}

TEST(UserInputLog, modifier_and_lock_keys_are_known_by_their_key_value)
{
    // The u suffixes are needed because the list must have a single element type. Values just
    // outside the accepted runs, such as 0xffe0 and 0xffef around 0xffe1 to 0xffee, are in the
    // second list, so a range that is one too wide fails.
    for (unsigned keyval : { k_shift_l, 0xffe2u, 0xffe3u, k_control_r, k_caps_lock, 0xffe6u, 0xffe7u, 0xffe8u, k_alt_l, 0xffeau,
             k_super_l, 0xffecu, 0xffedu, 0xffeeu, k_num_lock, k_mode_switch, k_level3_shift, 0xfe01u, 0xfe08u, 0xfe11u, 0xfe13u }) {
        SCOPED_TRACE(keyval);
        EXPECT_TRUE(tessarine::is_modifier_key(keyval));
    }
    // Keys next to them in the table, and everyday ones.
    for (unsigned keyval : { k_letter_a, 0x20u, k_backspace, k_down_arrow, 0xff0du, 0xff1bu, 0xffbeu /* F1 */, 0xffe0u, 0xffefu,
             0xff7du, 0xff80u, 0xfe00u, 0xfe14u, 0xff14u /* Scroll Lock */, 0xffffu /* Delete */ }) {
        SCOPED_TRACE(keyval);
        EXPECT_FALSE(tessarine::is_modifier_key(keyval));
    }
}

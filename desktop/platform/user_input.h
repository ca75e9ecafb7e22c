#pragma once

// The user's own key and button presses on the window, as the shell itself
// saw them. WebKit's `print` signal and download start carry no sign of who
// asked; the shell's own record of presses does, and cannot be faked by a
// page. Only a deliberate press counts: a key going down that was up, or a
// button going down. A held key's auto-repeats and a modifier key alone
// (Shift, Control, ...) are not the user asking for anything. Plain values,
// so the rules are tested without a display.

#include <chrono>
#include <optional>
#include <unordered_set>

namespace tessarine {

// Whether the key symbol (an X11 keysym, which GDK's key values are) is a
// modifier or lock key: Shift, Control, Alt, Meta, Super, Hyper, Caps Lock,
// Shift Lock, Num Lock, Mode_switch and the ISO level and group keys.
bool is_modifier_key(unsigned keyval);

class UserInputLog {
public:
    using Clock = std::chrono::steady_clock;

    // How long after a press something the page asks for still counts as
    // the user's doing.
    static constexpr Clock::duration k_action_window = std::chrono::seconds(2);

    // A mouse button (or a touch) went down: always a press.
    void note_press(Clock::time_point at);

    // A key event, by the key's hardware keycode and its key symbol. Toolkits
    // do not flag auto-repeats: a key that is already down is repeating.
    void key_down(unsigned keycode, unsigned keyval, Clock::time_point at);
    void key_up(unsigned keycode);
    // The window lost the keyboard: releases happen elsewhere now, so no key
    // counts as held any longer.
    void focus_lost();

    // A press within the last k_action_window.
    [[nodiscard]] bool recent(Clock::time_point now) const;

    // Spends the latest recent press on one thing (a hand-out to the
    // desktop, a download): true at most once per press.
    [[nodiscard]] bool take(Clock::time_point now);

    // Counts presses so a caller can tell whether a new one came since it
    // last looked (a dismissed dialog, say).
    [[nodiscard]] unsigned long presses() const { return m_presses; }

private:
    std::optional<Clock::time_point> m_last_press;
    unsigned long m_presses = 0;
    unsigned long m_taken = 0;
    // Keys down now, by hardware keycode; a keyboard has a few hundred.
    std::unordered_set<unsigned> m_keys_down;
};

} // namespace tessarine

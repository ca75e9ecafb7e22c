#pragma once

// The user's own key and button presses on the window, as the shell itself
// saw them. WebKit's `print` signal and download start carry no sign of who
// asked; the shell's own record of presses does, and cannot be faked by a
// page. Plain values, so the rules are tested without a display.

#include <chrono>
#include <optional>

namespace tessarine {

class UserInputLog {
public:
    using Clock = std::chrono::steady_clock;

    // How long after a press something the page asks for still counts as
    // the user's doing.
    static constexpr Clock::duration k_action_window = std::chrono::seconds(2);

    void note_press(Clock::time_point at);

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
};

} // namespace tessarine

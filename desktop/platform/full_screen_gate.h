#pragma once

// When the page may take the whole screen. WebKit asks the shell for every
// requestFullscreen() of any frame, embedded ones of other sites included
// (those that carry allow="fullscreen"), and does not say which frame asked.
// What the shell can know: each frame tells, from a script of the shell's
// own that the page cannot reach, where the user's last real press landed
// (the main frame or another one), and the shell counts the presses it saw
// on the window itself. The rule: full screen only right after a press that
// landed in the main frame, with no later press between; one press, one
// full screen. Plain values, so the rule is tested without a display.

#include "platform/user_input.h"

#include <optional>

namespace tessarine {

enum class FullScreenAnswer {
    Allow,
    Refuse,
};

class FullScreenGate {
public:
    using Clock = UserInputLog::Clock;

    // A frame of the page saw a real press (not a key's auto-repeat), in
    // the main frame or another.
    void press_in_page(const UserInputLog& input, bool main_frame);

    // The page asks for full screen.
    [[nodiscard]] FullScreenAnswer page_asks(const UserInputLog& input, Clock::time_point now);

    // Whether the page is in a full screen it was given; until it leaves.
    // A refused request still puts the element in full screen inside the
    // web view (WebKit only keeps the window as it is), so the page is then
    // made to leave it.
    [[nodiscard]] bool granted() const { return m_granted; }
    void left() { m_granted = false; }

private:
    struct PagePress {
        bool main_frame = false;
        // The window's count of presses when the page told of this one.
        unsigned long presses = 0;
    };
    std::optional<PagePress> m_last;
    // Presses up to this count have been spent on a request.
    unsigned long m_spent_presses = 0;
    bool m_granted = false;
};

} // namespace tessarine

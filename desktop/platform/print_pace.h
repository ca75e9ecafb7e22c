#pragma once

// When a page's print request may open the print dialog. WebKit asks for
// every window.print() of any frame, without saying who or whether the user
// asked, so a page looping on print() would reopen the dialog as fast as the
// user closes it. The rule: one dialog per page load without the user, and
// after the user closes a dialog nothing more until the user presses a key
// or button again. Ctrl+P is the shell's own and never asks here.

#include "platform/user_input.h"

#include <optional>

namespace tessarine {

enum class PrintAnswer {
    Show,
    Ignore,
};

class PrintPace {
public:
    using Clock = UserInputLog::Clock;

    // A new document in the main frame gets its one dialog without a user
    // action back, but only once the user has pressed something since the
    // last one was used: a page that reloads itself gets no more.
    void page_loaded(const UserInputLog& input);

    // The page asks to print. A press within the action window that has not
    // yet opened or closed a dialog counts as the user's; each press counts
    // once.
    [[nodiscard]] PrintAnswer page_asks(const UserInputLog& input, Clock::time_point now);

    // The user closed the dialog, whichever way: until a later press, the
    // page's requests are ignored.
    void dialog_closed(const UserInputLog& input);

private:
    // Presses up to this count have been used by a dialog.
    unsigned long m_spent_presses = 0;
    // The count of presses when this page's dialog without an action was shown.
    std::optional<unsigned long> m_unprompted_at;
    // The count of presses when the user last closed a dialog.
    std::optional<unsigned long> m_closed_at;
};

} // namespace tessarine

#pragma once

// How often a page may open the print dialog or start a download. WebKit
// asks for every window.print() and starts every download of any frame,
// embedded ones of other sites included, without saying who asked or
// whether the user did, so a page looping on print() would reopen the
// dialog as fast as the user closes it, and one looping on downloads would
// fill the Downloads folder. The rule, the same for both, each with a pace
// of its own: one per page load without the user, then one for each key or
// button press of the user's; the rest are refused, not queued. Refusals
// come in bursts; the first of each is worth telling, the others are not,
// so a page cannot flood standard error either. Ctrl+P is the shell's own
// and never asks here.

#include "platform/user_input.h"

#include <chrono>
#include <optional>

namespace tessarine {

enum class PressAnswer {
    Allow,
    RefuseAndTell, // the first refusal of a burst
    Refuse,
};

class PressPace {
public:
    using Clock = UserInputLog::Clock;

    // Refusals closer together than this belong to one burst.
    static constexpr Clock::duration k_burst_gap = std::chrono::seconds(10);

    // A new document in the main frame gets its one without a user action
    // back, but only once the user has pressed something since the last one
    // was used: a page that reloads itself gets no more.
    void page_loaded(const UserInputLog& input);

    // The page (or a frame in it) asks, or has asked at `asked_at` (a link's
    // download begins only once its response has come, which may be well
    // after the click). A press within the action window before it that has
    // not yet been used counts as the user's; each press counts once.
    [[nodiscard]] PressAnswer page_asks(const UserInputLog& input, Clock::time_point asked_at, Clock::time_point now);

    // The user turned down what the page was given (closed the print
    // dialog, whichever way): until a later press, the page is refused.
    void user_declined(const UserInputLog& input);

private:
    PressAnswer refuse(Clock::time_point now);

    // Presses up to this count have been used.
    unsigned long m_spent_presses = 0;
    // The count of presses when this page's one without an action was given.
    std::optional<unsigned long> m_unprompted_at;
    // The count of presses when the user last turned one down.
    std::optional<unsigned long> m_declined_at;
    // The latest refusal of the burst going on, if one is.
    std::optional<Clock::time_point> m_last_refusal;
};

} // namespace tessarine

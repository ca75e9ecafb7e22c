#pragma once

// Which downloads a page may start. WebKit starts a download for any frame
// that asks, without a click, so a page could fill the Downloads folder. The
// rule: one download per page load without the user, then one for each key
// or button press of the user's; the rest are refused, not queued. Refusals
// come in bursts; the first of each is told, the others are not, so a page
// cannot flood standard error either.

#include "platform/user_input.h"

#include <chrono>
#include <optional>

namespace tessarine {

enum class DownloadAnswer {
    Allow,
    RefuseAndTell, // the first refusal of a burst
    Refuse,
};

class DownloadPace {
public:
    using Clock = UserInputLog::Clock;

    // Refusals closer together than this belong to one burst.
    static constexpr Clock::duration k_burst_gap = std::chrono::seconds(10);

    // A new document in the main frame gets its one download without a user
    // action back, but only once the user has pressed something since the
    // last one was used: a page that reloads itself gets no more.
    void page_loaded(const UserInputLog& input);

    // The page (or a frame in it) has started a download that it asked for
    // at `asked_at` (a link's download begins only once its response has
    // come, which may be well after the click).
    [[nodiscard]] DownloadAnswer page_starts(const UserInputLog& input, Clock::time_point asked_at, Clock::time_point now);

private:
    // Presses up to this count have each been used by a download.
    unsigned long m_spent_presses = 0;
    // The count of presses when this page's download without an action started.
    std::optional<unsigned long> m_unprompted_at;
    // The latest refusal of the burst going on, if one is.
    std::optional<Clock::time_point> m_last_refusal;
};

} // namespace tessarine

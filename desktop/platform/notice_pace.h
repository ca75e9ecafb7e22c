#pragma once

// How many of a page's notices reach the desktop: a burst of up to
// k_burst at once, then one a second; the rest are dropped, not queued, so
// a page that floods stops being shown instead of being shown for hours.

#include <chrono>
#include <optional>

namespace tessarine {

class NoticePace {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int k_burst = 5;
    static constexpr Clock::duration k_interval = std::chrono::seconds(1);

    // Whether a notice the page shows now may go to the desktop; if so, it
    // is counted.
    [[nodiscard]] bool may_show(Clock::time_point now);

private:
    // Notices that may go at once, and when the last one of them came back.
    int m_available = k_burst;
    std::optional<Clock::time_point> m_refilled_at;
};

} // namespace tessarine

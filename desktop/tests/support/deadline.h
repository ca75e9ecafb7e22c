#pragma once

// Every wait in the display tests is bounded: a broken app must fail a test,
// never hang it. A Deadline is the bound, polled by the helpers that wait.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace tessarine::test {

// The bound for one wait on the app (a window to appear, a page to load, a
// process to end). Generous: Xvfb with software rendering on a busy machine.
constexpr std::chrono::milliseconds k_wait_bound = std::chrono::seconds(20);

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(std::chrono::milliseconds bound = k_wait_bound)
        : m_end(Clock::now() + bound)
    {
    }

    bool passed() const { return Clock::now() >= m_end; }
    std::chrono::milliseconds remaining() const
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - Clock::now());
        return left.count() > 0 ? left : std::chrono::milliseconds(0);
    }
    // For poll(2): at least 0, at most the remaining time.
    int poll_timeout() const { return static_cast<int>(remaining().count()); }
    // The sooner of this deadline and one `bound` from now.
    Deadline capped(std::chrono::milliseconds bound) const { return Deadline(std::min(bound, remaining())); }

private:
    Clock::time_point m_end;
};

// Calls `check` until it returns true or the deadline passes, sleeping
// `interval` between calls; returns the last answer.
inline bool poll_until(const Deadline& deadline, const std::function<bool()>& check,
    std::chrono::milliseconds interval = std::chrono::milliseconds(50))
{
    for (;;) {
        if (check())
            return true;
        if (deadline.passed())
            return false;
        std::this_thread::sleep_for(std::min(interval, deadline.remaining()));
    }
}

} // namespace tessarine::test

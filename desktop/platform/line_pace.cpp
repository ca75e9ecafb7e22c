/*
 * Decides which lines go out now and counts, per kind, those that do not. offer() opens or renews
 * the kind's window, drops recent repeats through m_repeats and then spends the window's
 * allowance. When no further line of a kind arrives to flush its count, ended() collects it, and
 * next_count_at() tells when that is due.
 */
#include "platform/line_pace.h"

namespace tessarine {

std::string LinePace::left_out_line(std::string_view kind, std::size_t count)
{
    return "tessarine: " + std::to_string(count) + " more lines like \"" + std::string(kind) + "\" were left out";
}

std::vector<std::string> LinePace::offer(std::string_view kind, std::string_view line, Clock::time_point now)
{
    std::vector<std::string> out;
    auto it = m_windows.find(std::string(kind));
    if (it == m_windows.end()) {
        it = m_windows.emplace(std::string(kind), Window { now }).first;
    } else if (now - it->second.start >= k_window) {
        // The old count has to be read before the assignment below wipes it.
        if (it->second.left_out > 0)
            out.push_back(left_out_line(kind, it->second.left_out));
        it->second = Window { now };
    }
    // The same line again is held back quietly, as before any limit. Only
    // lines that go out are remembered, so a flood keeps nothing.
    if (m_repeats.held_back(line, now))
        return out;
    Window& window = it->second;
    // Of 25 different lines in one window, 20 go out and 5 raise left_out.
    if (window.passed < k_lines_per_kind) {
        ++window.passed;
        (void)m_repeats.pass(line, now);
        out.emplace_back(line);
    } else {
        ++window.left_out;
    }
    return out;
}

std::vector<std::string> LinePace::ended(Clock::time_point now)
{
    std::vector<std::string> out;
    for (auto& [kind, window] : m_windows) {
        if (window.left_out > 0 && now - window.start >= k_window) {
            out.push_back(left_out_line(kind, window.left_out));
            // Zeroed so that a later offer() does not report the same count again.
            window.left_out = 0;
        }
    }
    return out;
}

std::optional<LinePace::Clock::time_point> LinePace::next_count_at() const
{
    std::optional<Clock::time_point> next;
    for (const auto& [kind, window] : m_windows)
        if (window.left_out > 0 && (!next || window.start + k_window < *next))
            next = window.start + k_window;
    return next;
}

} // namespace tessarine

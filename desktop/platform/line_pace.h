#pragma once

// How many lines a page can make the shell write to standard error. Each
// line belongs to a kind: the line with its variable part (an address, say)
// left out, given by the caller. The same line goes once within k_window; of
// one kind at most k_lines_per_kind go within a window that starts at the
// kind's first line, and once it has ended one more line says how many of
// that kind were left out. Every step takes constant time whatever the page
// sends, and what is kept is bounded by the lines that went out.

#include "platform/navigation_rules.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessarine {

class LinePace {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration k_window = RepeatFilter::k_window;
    static constexpr std::size_t k_lines_per_kind = 20;

    // What to write now for `line` of `kind`, in order: the count left out
    // in the kind's last window if it has ended, then the line itself
    // unless it is left out.
    [[nodiscard]] std::vector<std::string> offer(std::string_view kind, std::string_view line, Clock::time_point now);

    // The counts of lines left out in windows that have ended by `now`.
    [[nodiscard]] std::vector<std::string> ended(Clock::time_point now);
    // When the next count is due (the end of the earliest window that left
    // lines out); nothing when none is.
    [[nodiscard]] std::optional<Clock::time_point> next_count_at() const;

    // The line saying `count` lines like `kind` were left out.
    static std::string left_out_line(std::string_view kind, std::size_t count);

private:
    struct Window {
        Clock::time_point start;
        std::size_t passed = 0;
        std::size_t left_out = 0;
    };

    RepeatFilter m_repeats;
    // By kind; the caller's kinds are a handful of fixed texts.
    std::unordered_map<std::string, Window> m_windows;
};

} // namespace tessarine

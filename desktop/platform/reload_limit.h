#pragma once

// How the window answers a web process that died on its own (a crash, the
// memory limit). The first death reloads the page; a second within
// k_window means the page keeps dying, and reloading it again would only
// spin: the window then says so on the start page and waits for the user
// to open the app again. Further deaths before that change nothing.

#include <chrono>
#include <optional>

namespace tessarine {

enum class DeathAnswer {
    Reload,    // reload what the view showed
    GiveUp,    // show the start page saying the page stopped working
    StayDown,  // already given up: nothing more until the user asks
};

class ReloadLimit {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration k_window = std::chrono::seconds(30);

    [[nodiscard]] DeathAnswer died(Clock::time_point at);
    // The user opened the app again: the page gets a fresh start, its first
    // death reloading it again.
    void user_asked_again();

    bool given_up() const { return m_given_up; }

private:
    // When the last death that was answered with a reload came.
    std::optional<Clock::time_point> m_last_reload;
    bool m_given_up = false;
};

} // namespace tessarine

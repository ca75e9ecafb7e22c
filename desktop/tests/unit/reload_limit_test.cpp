// How often a page whose web process dies is reloaded: times of deaths in,
// answers out.

#include "platform/reload_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <variant>
#include <vector>

namespace tessarine {
namespace {

using namespace std::chrono_literals;

// A death at a time (from t0) and the answer expected, or the user opening
// the app again.
struct Death {
    std::chrono::milliseconds at;
    DeathAnswer answer;
};
struct UserAsks { };
using Step = std::variant<Death, UserAsks>;

const char* name_of(DeathAnswer answer)
{
    switch (answer) {
    case DeathAnswer::Reload: return "reload";
    case DeathAnswer::GiveUp: return "give up";
    case DeathAnswer::StayDown: return "stay down";
    }
    return "?";
}

TEST(ReloadLimit, reloads_once_and_gives_up_on_a_second_death_within_thirty_seconds)
{
    constexpr auto R = DeathAnswer::Reload;
    constexpr auto G = DeathAnswer::GiveUp;
    constexpr auto S = DeathAnswer::StayDown;
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        { "one death", { Death { 0ms, R } } },
        { "a second one soon after", { Death { 0ms, R }, Death { 1s, G } } },
        { "a second one just inside the window", { Death { 0ms, R }, Death { 29999ms, G } } },
        { "deaths thirty seconds apart, each reloaded", { Death { 0ms, R }, Death { 30s, R }, Death { 60s, R }, Death { 95s, R } } },
        { "counted from the last reload", { Death { 0ms, R }, Death { 40s, R }, Death { 50s, G } } },
        { "once given up, later deaths change nothing", { Death { 0ms, R }, Death { 5s, G }, Death { 6s, S }, Death { 600s, S } } },
        { "the user opening the app again gives a fresh start",
            { Death { 0ms, R }, Death { 5s, G }, UserAsks {}, Death { 7s, R }, Death { 8s, G } } },
        { "asking again before any death changes nothing", { UserAsks {}, Death { 0ms, R }, Death { 1s, G } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReloadLimit limit;
        const ReloadLimit::Clock::time_point t0 {};
        for (const Step& step : row.steps) {
            if (std::holds_alternative<UserAsks>(step)) {
                limit.user_asked_again();
                EXPECT_FALSE(limit.given_up());
                continue;
            }
            const Death& death = std::get<Death>(step);
            SCOPED_TRACE(death.at.count());
            EXPECT_STREQ(name_of(limit.died(t0 + death.at)), name_of(death.answer));
            EXPECT_EQ(limit.given_up(), death.answer != DeathAnswer::Reload);
        }
    }
}

} // namespace
} // namespace tessarine

#include "platform/user_input.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tessarine::UserInputLog;

namespace {

const UserInputLog::Clock::time_point t0 {};

} // namespace

TEST(UserInputLog, a_press_counts_for_two_seconds_only)
{
    UserInputLog log;
    EXPECT_FALSE(log.recent(t0 + 1s)) << "no press yet";
    log.note_press(t0);
    EXPECT_TRUE(log.recent(t0));
    EXPECT_TRUE(log.recent(t0 + 2s));
    EXPECT_FALSE(log.recent(t0 + 2s + 1ms));
    // A clock read taken before the press is not after it.
    EXPECT_FALSE(log.recent(t0 - 1ms));
}

TEST(UserInputLog, each_press_is_taken_once)
{
    UserInputLog log;
    EXPECT_FALSE(log.take(t0));
    log.note_press(t0);
    EXPECT_TRUE(log.take(t0 + 100ms));
    EXPECT_FALSE(log.take(t0 + 200ms)) << "a second use of the same press";
    log.note_press(t0 + 300ms);
    EXPECT_TRUE(log.take(t0 + 400ms));
    log.note_press(t0 + 500ms);
    EXPECT_FALSE(log.take(t0 + 3s)) << "a press too long ago is not spent later";
    log.note_press(t0 + 4s);
    log.note_press(t0 + 4s + 10ms);
    EXPECT_TRUE(log.take(t0 + 4s + 20ms));
    EXPECT_FALSE(log.take(t0 + 4s + 30ms)) << "two quick presses give one use, not a stock";
    EXPECT_EQ(log.presses(), 5u);
}

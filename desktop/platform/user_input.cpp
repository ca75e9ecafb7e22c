#include "platform/user_input.h"

namespace tessarine {

void UserInputLog::note_press(Clock::time_point at)
{
    m_last_press = at;
    ++m_presses;
}

bool UserInputLog::recent(Clock::time_point now) const
{
    return m_last_press && now >= *m_last_press && now - *m_last_press <= k_action_window;
}

bool UserInputLog::take(Clock::time_point now)
{
    if (!recent(now) || m_taken == m_presses)
        return false;
    m_taken = m_presses;
    return true;
}

} // namespace tessarine

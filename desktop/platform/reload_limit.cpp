/*
 * Decides whether a dead web process is reloaded, measured from the last reload: after one at 0 s,
 * a death at 29 s gives up, at 30 s reloads.
 */
#include "platform/reload_limit.h"

namespace tessarine {

DeathAnswer ReloadLimit::died(Clock::time_point at)
{
    if (m_given_up)
        return DeathAnswer::StayDown;
    if (m_last_reload && at >= *m_last_reload && at - *m_last_reload < k_window) {
        m_given_up = true;
        return DeathAnswer::GiveUp;
    }
    m_last_reload = at;
    return DeathAnswer::Reload;
}

void ReloadLimit::user_asked_again()
{
    m_last_reload.reset();
    m_given_up = false;
}

} // namespace tessarine

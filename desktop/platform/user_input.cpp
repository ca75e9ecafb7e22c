#include "platform/user_input.h"

namespace tessarine {

bool is_modifier_key(unsigned keyval)
{
    // ISO_Lock .. ISO_Level5_Lock: level and group shifts, latches and locks.
    if (keyval >= 0xfe01 && keyval <= 0xfe13)
        return true;
    // Shift_L .. Hyper_R, Caps Lock and Shift Lock among them.
    if (keyval >= 0xffe1 && keyval <= 0xffee)
        return true;
    // Mode_switch, Num_Lock.
    return keyval == 0xff7e || keyval == 0xff7f;
}

void UserInputLog::note_press(Clock::time_point at)
{
    m_last_press = at;
    ++m_presses;
}

void UserInputLog::key_down(unsigned keycode, unsigned keyval, Clock::time_point at)
{
    bool was_up = m_keys_down.insert(keycode).second;
    if (was_up && !is_modifier_key(keyval))
        note_press(at);
}

void UserInputLog::key_up(unsigned keycode)
{
    m_keys_down.erase(keycode);
}

void UserInputLog::focus_lost()
{
    m_keys_down.clear();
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

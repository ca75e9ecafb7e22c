#include "platform/full_screen_gate.h"

namespace tessarine {

void FullScreenGate::press_in_page(const UserInputLog& input, bool main_frame)
{
    // A press already spent on a request stays spent, whatever is told of it later.
    if (input.presses() <= m_spent_presses)
        return;
    m_last = PagePress { main_frame, input.presses() };
}

FullScreenAnswer FullScreenGate::page_asks(const UserInputLog& input, Clock::time_point now)
{
    // A later press the page did not tell of went elsewhere (a widget of
    // the shell's own) or was a key's auto-repeat: it is not the frame's.
    const bool allowed = m_last && m_last->main_frame && m_last->presses == input.presses() && input.recent(now);
    m_last.reset();
    m_spent_presses = input.presses();
    m_granted = allowed;
    return allowed ? FullScreenAnswer::Allow : FullScreenAnswer::Refuse;
}

} // namespace tessarine

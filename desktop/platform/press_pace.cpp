/*
 * Decides by comparing press counts from the input log, not by counting requests. An unused recent
 * press is tried first, then a standing decline, then the page's one without the user.
 */
#include "platform/press_pace.h"

namespace tessarine {

void PressPace::page_loaded(const UserInputLog& input)
{
    if (m_unprompted_at && input.presses() > *m_unprompted_at)
        m_unprompted_at.reset();
}

PressAnswer PressPace::page_asks(const UserInputLog& input, Clock::time_point asked_at, Clock::time_point now)
{
    if (input.recent(asked_at) && input.presses() > m_spent_presses) {
        m_spent_presses = input.presses();
        m_last_refusal.reset();
        return PressAnswer::Allow;
    }
    // Tested before the unprompted one, so a page load cannot get round a decline until the press
    // count moves.
    if (m_declined_at && input.presses() == *m_declined_at)
        return refuse(now);
    if (!m_unprompted_at) {
        m_unprompted_at = input.presses();
        m_last_refusal.reset();
        return PressAnswer::Allow;
    }
    return refuse(now);
}

void PressPace::user_declined(const UserInputLog& input)
{
    // A press made while the dialog was open (on the window behind it, say)
    // is used up by closing it.
    m_declined_at = input.presses();
    m_spent_presses = input.presses();
}

PressAnswer PressPace::refuse(Clock::time_point now)
{
    // Each refusal moves the burst's end: refusals 9 seconds apart stay one burst, a gap of 10
    // starts another.
    bool new_burst = !m_last_refusal || now < *m_last_refusal || now - *m_last_refusal >= k_burst_gap;
    m_last_refusal = now;
    return new_burst ? PressAnswer::RefuseAndTell : PressAnswer::Refuse;
}

} // namespace tessarine

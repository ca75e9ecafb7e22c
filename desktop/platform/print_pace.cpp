#include "platform/print_pace.h"

namespace tessarine {

void PrintPace::page_loaded(const UserInputLog& input)
{
    if (m_unprompted_at && input.presses() > *m_unprompted_at)
        m_unprompted_at.reset();
}

PrintAnswer PrintPace::page_asks(const UserInputLog& input, Clock::time_point now)
{
    if (input.recent(now) && input.presses() > m_spent_presses) {
        m_spent_presses = input.presses();
        return PrintAnswer::Show;
    }
    if (m_closed_at && input.presses() == *m_closed_at)
        return PrintAnswer::Ignore;
    if (!m_unprompted_at) {
        m_unprompted_at = input.presses();
        return PrintAnswer::Show;
    }
    return PrintAnswer::Ignore;
}

void PrintPace::dialog_closed(const UserInputLog& input)
{
    // A press made while the dialog was open (on the window behind it, say)
    // is used up by closing it.
    m_closed_at = input.presses();
    m_spent_presses = input.presses();
}

} // namespace tessarine

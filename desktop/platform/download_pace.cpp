/*
 * Decides on each download a page starts by comparing the running count of user presses with the
 * counts noted at earlier allowed ones.
 */
#include "platform/download_pace.h"

namespace tessarine {

void DownloadPace::page_loaded(const UserInputLog& input)
{
    if (m_unprompted_at && input.presses() > *m_unprompted_at)
        m_unprompted_at.reset();
}

DownloadAnswer DownloadPace::page_starts(const UserInputLog& input, Clock::time_point asked_at, Clock::time_point now)
{
    if (input.recent(asked_at) && input.presses() > m_spent_presses) {
        m_spent_presses = input.presses();
        m_last_refusal.reset();
        return DownloadAnswer::Allow;
    }
    if (!m_unprompted_at) {
        m_unprompted_at = input.presses();
        m_last_refusal.reset();
        return DownloadAnswer::Allow;
    }
    // Each refusal moves the mark: of refusals at 0, 8 and 16 seconds only the first is told,
    // though the last comes over ten seconds after it.
    bool new_burst = !m_last_refusal || now < *m_last_refusal || now - *m_last_refusal >= k_burst_gap;
    m_last_refusal = now;
    return new_burst ? DownloadAnswer::RefuseAndTell : DownloadAnswer::Refuse;
}

} // namespace tessarine

#include "platform/notice_pace.h"

#include <algorithm>

namespace tessarine {

bool NoticePace::may_show(Clock::time_point now)
{
    if (!m_refilled_at || now < *m_refilled_at)
        m_refilled_at = now;
    // One notice comes back for each whole interval since the last came back.
    auto whole = (now - *m_refilled_at) / k_interval;
    if (whole > 0) {
        m_available = static_cast<int>(std::min<decltype(whole)>(k_burst, m_available + whole));
        m_refilled_at = m_available == k_burst ? now : *m_refilled_at + whole * k_interval;
    }
    if (m_available == 0)
        return false;
    --m_available;
    return true;
}

} // namespace tessarine

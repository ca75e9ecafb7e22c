#pragma once

// What an app leaves behind when it ends: processes it did not kill or did
// not reap, described for a failure message.

#include "support/deadline.h"

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessarine::test {

// "" once the process is gone; otherwise what it still is (running or a zombie).
std::string leftover(pid_t pid);

// While it lives, this test process adopts the orphans of the processes it
// started (PR_SET_CHILD_SUBREAPER) in place of init. What the shell leaves
// behind when it exits then stays in view: a service it did not kill keeps
// running as our child, and one it killed but did not wait for stays a
// zombie of ours, where init would soon have reaped it and hidden the fault.
// Made before the app, so that it goes after it: watched processes still
// running then are killed and reaped, whatever the test's outcome.
class AdoptedOrphans {
public:
    AdoptedOrphans();
    ~AdoptedOrphans();
    AdoptedOrphans(const AdoptedOrphans&) = delete;
    AdoptedOrphans& operator=(const AdoptedOrphans&) = delete;

    void watch(pid_t pid) { m_watched.insert(pid); }
    void watch_descendants_of(pid_t pid);
    // Reaps the watched processes that ended as our children; describes the
    // others that still exist (running or zombie).
    std::vector<std::string> remaining();
    // remaining(), polled until empty or the deadline.
    std::vector<std::string> remaining_after(const Deadline& deadline);

private:
    std::set<pid_t> m_watched;
};

// "a, b, c" for a failure message; "(none)" when there is nothing.
template<typename Range>
std::string joined(const Range& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "(none)" : text;
}

} // namespace tessarine::test

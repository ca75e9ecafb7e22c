/*
 * Finds processes that outlive the app under test, by reading their state from /proc and reaping
 * those that have become this process's children.
 */
#include "support/leftovers.h"

#include "support/subprocess.h"
#include "support/test_paths.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace tessarine::test {

std::string leftover(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name may itself contain parentheses, so the last one ends it. In "42 (sh) Z 1" it is at
    // index 6 and the state at 8.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return "";
    auto open = stat.find('(');
    return std::to_string(pid) + " (" + stat.substr(open + 1, close - open - 1) + ") "
        + (stat[close + 2] == 'Z' ? "a zombie, never reaped" : "still running");
}

AdoptedOrphans::AdoptedOrphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

AdoptedOrphans::~AdoptedOrphans()
{
    for (pid_t pid : m_watched) {
        // Zero means a child still running; processes that are not our children give -1 and are
        // not killed.
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

void AdoptedOrphans::watch_descendants_of(pid_t pid)
{
    for (const auto& process : descendant_processes(pid))
        m_watched.insert(process.pid);
}

std::vector<std::string> AdoptedOrphans::remaining()
{
    std::vector<std::string> left;
    // Reaping comes first, or a child that ended normally would be reported as a zombie.
    for (pid_t pid : m_watched) {
        ::waitpid(pid, nullptr, WNOHANG);
        if (auto state = leftover(pid); !state.empty())
            left.push_back(state);
    }
    return left;
}

std::vector<std::string> AdoptedOrphans::remaining_after(const Deadline& deadline)
{
    std::vector<std::string> left;
    poll_until(deadline, [&] {
        left = remaining();
        return left.empty();
    });
    return left;
}

} // namespace tessarine::test

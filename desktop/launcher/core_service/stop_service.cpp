#include "launcher/core_service/stop_service.h"

#include "launcher/core_service/service_mark.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace tessarine {

namespace {

// A killed process is normally gone within a millisecond; one stuck in the
// kernel (a dead network file system, say) must not keep the shell from
// exiting. Once the shell has exited, init reaps whatever is left.
constexpr auto k_reap_deadline = std::chrono::seconds(2);

// The wait status once reaped; nothing on a failure or at the deadline.
std::optional<int> reap_within(pid_t pid, std::chrono::steady_clock::duration deadline)
{
    auto const give_up = std::chrono::steady_clock::now() + deadline;
    auto pause = std::chrono::microseconds(100);
    while (true) {
        int status = 0;
        pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid)
            return status;
        if (reaped < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= give_up)
            return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

} // namespace

std::optional<int> stop_service(ChildProcess& child)
{
    // kill() and waitpid() with 0 or -1 would reach whole process groups. The
    // service leads a group of its own: killing the group ends what it
    // started too. The group outlives its leader's death until the leader is
    // reaped, so its id cannot have been reused; the service itself is
    // signalled on its own as well, in case it left the group.
    // What left the group (a new session, a double fork) still carries
    // the service's mark, and goes too; the service, unreaped, keeps its pid
    // and with it its mark to itself meanwhile. Nothing of that is waited
    // for: whoever is the parent by then, or init, reaps it.
    std::optional<int> status;
    bool has_process = child.pid > 1;
    if (has_process) {
        ::kill(-child.pid, SIGKILL);
        ::kill(child.pid, SIGKILL);
        kill_marked(service_mark(child.pid));
    }
    child.stdin_write.reset();
    if (has_process)
        status = reap_within(child.pid, k_reap_deadline);
    child.pidfd.reset();
    child.stdout_read.reset();
    return status;
}

} // namespace tessarine

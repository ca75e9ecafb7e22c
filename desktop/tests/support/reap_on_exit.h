#pragma once

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

namespace tessarine::test {

// Kills and reaps the child when the test ends, unless it was reaped already
// (its pid may then belong to someone else).
struct ReapOnExit {
    pid_t pid;
    ~ReapOnExit()
    {
        siginfo_t info {};
        if (pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace tessarine::test

#pragma once

#include "base/unique_fd.h"

#include <sys/types.h>
#include <utility>

namespace tessarine {

// The started core service: its process id and the descriptors the shell
// still holds. The service leads a process group of its own, whose id is its
// pid, so that whatever it starts can be stopped with it. Move-only. Dropping
// it closes the descriptors (standard input first); it neither signals nor
// waits for the process.
struct ChildProcess {
    pid_t pid = -1;
    UniqueFd stdin_write; // present after a successful start; never written to
    UniqueFd stdout_read; // present after a successful start; the reader thread takes it
    UniqueFd pidfd;       // readable once the service has ended; absent where the kernel has none; the reader takes it

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept
        : pid(std::exchange(other.pid, -1))
        , stdin_write(std::move(other.stdin_write))
        , stdout_read(std::move(other.stdout_read))
        , pidfd(std::move(other.pidfd))
    {
    }
    ChildProcess& operator=(ChildProcess&& other) noexcept
    {
        if (this != &other) {
            close_pipes();
            pid = std::exchange(other.pid, -1);
            stdin_write = std::move(other.stdin_write);
            stdout_read = std::move(other.stdout_read);
            pidfd = std::move(other.pidfd);
        }
        return *this;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { close_pipes(); }

    // Standard input goes first, so the service sees its end of file before
    // anything else changes.
    void close_pipes()
    {
        stdin_write.reset();
        stdout_read.reset();
        pidfd.reset();
    }
};

} // namespace tessarine

#pragma once

#include "base/unique_fd.h"

#include <sys/types.h>
#include <utility>

namespace tessarine {

// The started core service: its process id and the pipe ends the shell still
// holds. Move-only. Dropping it closes those ends (standard input first); it
// neither signals nor waits for the process.
struct ChildProcess {
    pid_t pid = -1;
    UniqueFd stdin_write; // present after a successful start; never written to
    UniqueFd stdout_read; // present after a successful start; the reader thread takes it

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept
        : pid(std::exchange(other.pid, -1))
        , stdin_write(std::move(other.stdin_write))
        , stdout_read(std::move(other.stdout_read))
    {
    }
    ChildProcess& operator=(ChildProcess&& other) noexcept
    {
        if (this != &other) {
            close_pipes();
            pid = std::exchange(other.pid, -1);
            stdin_write = std::move(other.stdin_write);
            stdout_read = std::move(other.stdout_read);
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
    }
};

} // namespace tessarine

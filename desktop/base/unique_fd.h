#pragma once

#include <unistd.h>

namespace tessarine {

// Sole owner of one file descriptor. Move-only; reset() closes the old
// descriptor before taking the new one; release() hands ownership back.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    void reset(int fd = -1)
    {
        // GCC 14 warns, wrongly, that m_fd may be read uninitialized here
        // when a std::optional holding descriptors is reset and emplaced in
        // a row: the read sits behind the optional's own engaged check.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
        if (m_fd >= 0)
            ::close(m_fd); // close() never needs retrying on Linux, even on EINTR
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        m_fd = fd;
    }
    [[nodiscard]] int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

} // namespace tessarine

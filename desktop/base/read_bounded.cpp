/*
 * Collects a descriptor's bytes in chunks until read returns 0.
 */
#include "base/read_bounded.h"

#include <cerrno>
#include <unistd.h>

namespace tessarine {

std::optional<std::string> read_bounded(int fd, std::size_t limit)
{
    std::string text;
    char buffer[2048];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after appending: exactly `limit` bytes pass, and the text overshoots by at most
        // 2048.
        if (text.size() > limit)
            return std::nullopt;
    }
}

} // namespace tessarine

/*
 * Gives a test a private directory and helpers that write and read whole files in it. Failure to
 * create the directory throws, while failure to remove it is ignored. Reading reports no errors: a
 * missing file gives the same empty text as an empty one.
 */
#include "support/test_paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessarine::test {

TemporaryDirectory::TemporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessarine-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, which then
    // holds the real path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void write_file(const std::string& path, const std::string& content, bool executable)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        // The inner scope closes the file before the function goes on, so a caller can signal or
        // start a reader right after it returns.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // Mode 0755.
    if (executable)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                | std::filesystem::perms::group_exec | std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
}

std::string read_file(const std::string& path)
{
    // Plain reads: a /proc file of a process that ends while it is read fails
    // with ESRCH, which a stream turns into an exception.
    std::string content;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // Both end of file and a read error stop here, and what was read before is kept.
        if (n <= 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

} // namespace tessarine::test

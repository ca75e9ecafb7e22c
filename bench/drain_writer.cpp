// A core service that floods its standard output, for the drain benchmark.
// Installed as the bundle's runtime, it is started as `<this> <script> app
// --port 0 --exit-with-parent` and ignores those arguments. It prints the
// handshake, then BENCH_DRAIN_BYTES bytes (default 2 GiB) of ASCII lines in
// 1 MiB writes, times those writes itself and appends
//   <bytes> <seconds> <seconds with the reader's start>
// to the file named by BENCH_DRAIN_LOG (standard error when unset). The first
// time runs from the moment the reader has taken the handshake out of the
// pipe, so it compares readers once they read; the second from the
// handshake's write, so it also holds however long the reader took to start
// (for the shell, loading its window part, which a node service's own start
// mostly hides).
//
// The handshake names a port nothing listens on: the shell navigates, the page
// fails to load, and nothing else competes with the reading.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <unistd.h>
#include <sys/ioctl.h>
#include <vector>

namespace {

constexpr std::string_view k_handshake = "{\"url\":\"http://127.0.0.1:9/\"}\n";
constexpr std::size_t k_write_size = 1 << 20;
constexpr std::size_t k_line_length = 128;

bool write_all(const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

double seconds_since(const timespec& start)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Waits, for at most a minute, until nothing is left unread in the pipe on
// standard output; at once where it is no pipe.
void wait_until_taken()
{
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int unread = 0;
    while (::ioctl(STDOUT_FILENO, FIONREAD, &unread) == 0 && unread > 0 && seconds_since(start) < 60) {
        timespec pause { 0, 100'000 };
        nanosleep(&pause, nullptr);
    }
}

} // namespace

int main()
{
    unsigned long long total = 2ULL << 30;
    if (const char* bytes = std::getenv("BENCH_DRAIN_BYTES"))
        total = std::strtoull(bytes, nullptr, 10);

    // Log lines: printable ASCII ending in LF, valid UTF-8 for any reader.
    std::vector<char> block(k_write_size);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = (i % k_line_length == k_line_length - 1) ? '\n' : static_cast<char>('a' + i % 26);

    if (!write_all(k_handshake.data(), k_handshake.size()))
        return 1;
    timespec handshake_written {};
    clock_gettime(CLOCK_MONOTONIC, &handshake_written);
    wait_until_taken();

    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long long written = 0;
    while (written < total) {
        std::size_t size = static_cast<std::size_t>(std::min<unsigned long long>(block.size(), total - written));
        if (!write_all(block.data(), size))
            break;
        written += size;
    }
    double elapsed = seconds_since(start);
    double with_start = seconds_since(handshake_written);

    FILE* log = stderr;
    if (const char* path = std::getenv("BENCH_DRAIN_LOG"))
        log = std::fopen(path, "ae");
    if (!log)
        return 1;
    std::fprintf(log, "%llu %.6f %.6f\n", written, elapsed, with_start);
    std::fclose(log);
    return written == total ? 0 : 1;
}

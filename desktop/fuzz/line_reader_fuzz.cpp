// The service's output arriving in random pieces: the reader must hand out the
// same lines as splitting the whole stream at LF (one CR before the LF
// removed, a last line without LF kept when it is not empty), keeping only
// those that could hold a JSON object (after white space they start with '{',
// and they are not over the length limit), and stop at the first line that is
// not valid UTF-8, kept or not, handing out none after it.
//
// Input: the first byte seeds the piece sizes, the rest is the stream.

#include "fuzz/reference.h"

#include "core_service/line_reader.h"

#include <cerrno>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tessarine;

// The product's side: every line the reader hands out from the descriptor.
std::vector<std::string> product(int fd)
{
    std::vector<std::string> lines;
    LineReader reader(fd);
    while (auto line = reader.next_line())
        lines.emplace_back(*line);
    return lines;
}

std::vector<std::string> reference(std::string_view stream)
{
    std::vector<std::string> lines;
    while (!stream.empty()) {
        std::size_t lf = stream.find('\n');
        std::string_view line = stream.substr(0, lf);
        stream = lf == std::string_view::npos ? std::string_view {} : stream.substr(lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!fuzz::reference_valid_utf8(line))
            break;
        if (line.size() <= LineSplitter::max_line_length && fuzz::reference_trim(line).starts_with('{'))
            lines.emplace_back(line);
    }
    return lines;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    // A packet socket keeps each write one read, so the pieces the reader
    // sees are exactly the ones chosen here (all below its read size).
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        fuzz::fail("socketpair failed");
    std::thread writer([&] {
        std::minstd_rand random(data[0]);
        std::string_view rest = stream;
        while (!rest.empty()) {
            std::size_t piece = std::min<std::size_t>(rest.size(), 1 + random() % (random() % 4 == 0 ? 300 : 8));
            if (!write_all(fds[1], rest.substr(0, piece)))
                break; // the reader stopped early and closed its end
            rest.remove_prefix(piece);
        }
        ::shutdown(fds[1], SHUT_WR);
    });
    auto got = product(fds[0]);
    ::close(fds[0]); // a writer still sending gets an error, not a wait
    writer.join();
    ::close(fds[1]);

    auto expected = reference(stream);
    if (got != expected) {
        std::string detail = "got " + std::to_string(got.size()) + " lines, expected " + std::to_string(expected.size());
        for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
            if (got[i] != expected[i]) {
                detail += "; first difference at line " + std::to_string(i) + ": \"" + got[i] + "\" vs \"" + expected[i] + "\"";
                break;
            }
        fuzz::fail("the lines differ from splitting the whole stream", detail);
    }
    return 0;
}

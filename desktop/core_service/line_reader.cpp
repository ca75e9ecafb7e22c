#include "core_service/line_reader.h"

#include "base/utf8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tessarine {

namespace {

// Past this the assembly buffer is given back after use: one huge line early
// on should not pin its memory for the rest of the service's life.
constexpr std::size_t k_kept_capacity = 1 << 20;

void remove_one_cr(std::string_view& line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
}

// memchr must not be given the null pointer of an empty view.
const char* find_lf(std::string_view bytes)
{
    if (bytes.empty())
        return nullptr;
    return static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
}

} // namespace

std::optional<std::string_view> LineSplitter::take_line(std::string_view& input)
{
    if (m_partial_handed_out) {
        m_partial_handed_out = false;
        if (m_partial.capacity() > k_kept_capacity)
            std::string().swap(m_partial);
        else
            m_partial.clear();
    }

    auto const* lf = find_lf(input);
    if (!lf) {
        m_partial.append(input);
        input = {};
        return std::nullopt;
    }

    std::size_t length = static_cast<std::size_t>(lf - input.data());
    std::string_view line;
    if (m_partial.empty()) {
        line = input.substr(0, length);
    } else {
        m_partial.append(input.data(), length);
        line = m_partial;
        m_partial_handed_out = true;
    }
    input.remove_prefix(length + 1);
    remove_one_cr(line);
    return line;
}

std::optional<std::string_view> LineSplitter::take_rest()
{
    if (m_partial_handed_out || m_partial.empty())
        return std::nullopt;
    m_partial_handed_out = true;
    return std::string_view(m_partial);
}

LineReader::LineReader(int fd)
    : m_fd(fd)
    , m_buffer(std::make_unique<char[]>(buffer_size))
{
}

long LineReader::read_some(char* buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -1;
    }
}

std::optional<std::string_view> LineReader::next_line()
{
    while (!m_ended) {
        if (auto line = m_splitter.take_line(m_unread)) {
            if (is_valid_utf8(*line))
                return line;
            m_ended = true;
            break;
        }
        long n = read_some(m_buffer.get(), buffer_size);
        if (n > 0) {
            m_unread = std::string_view(m_buffer.get(), static_cast<std::size_t>(n));
            continue;
        }
        m_ended = true;
        if (n == 0) {
            if (auto rest = m_splitter.take_rest(); rest && is_valid_utf8(*rest))
                return rest;
        }
    }
    return std::nullopt;
}

void LineReader::drain()
{
    if (m_ended)
        return;
    m_splitter = LineSplitter {};

    // Checking the stream as a whole finds the same lines invalid as checking
    // line by line: LF is ASCII, so it never hides inside a valid sequence and
    // always breaks an unfinished one. Once a byte is bad, reading goes on only
    // to the end of that line, as it would when lines were assembled.
    // Nothing is kept while draining, so reads can be as large as the pipe:
    // with 8 KiB reads a service flooding its output is held to half speed.
    auto drain_buffer = std::make_unique<char[]>(drain_buffer_size);
    // A larger pipe lets a service that writes in big pieces go on writing
    // while this thread reads; the default 64 KiB is refilled many times a
    // megabyte. Where the system refuses, the default stays.
    ::fcntl(m_fd, F_SETPIPE_SZ, static_cast<int>(drain_pipe_size));
    Utf8Validator validator;
    bool in_bad_line = false;
    std::string_view chunk = m_unread;
    m_unread = {};
    for (;;) {
        if (!in_bad_line) {
            std::size_t bad = validator.feed(chunk);
            if (bad != Utf8Validator::valid) {
                in_bad_line = true;
                chunk.remove_prefix(bad);
            }
        }
        if (in_bad_line && find_lf(chunk))
            break;
        long n = read_some(drain_buffer.get(), drain_buffer_size);
        if (n <= 0)
            break;
        chunk = std::string_view(drain_buffer.get(), static_cast<std::size_t>(n));
    }
    m_ended = true;
}

} // namespace tessarine

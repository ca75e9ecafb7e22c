#include "core_service/line_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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

// For a whole line of valid UTF-8.
bool starts_like_object(std::string_view line)
{
    std::string_view text = line.substr(leading_unicode_whitespace(line));
    return !text.empty() && text.front() == '{';
}

} // namespace

std::optional<std::string_view> LineSplitter::take_line(std::string_view& input)
{
    if (m_partial_handed_out) {
        m_partial_handed_out = false;
        clear_partial();
    }

    while (!m_ended) {
        auto const* lf = find_lf(input);
        if (!lf) {
            if (!input.empty())
                take_in(input);
            input = {};
            return std::nullopt;
        }
        std::size_t length = static_cast<std::size_t>(lf - input.data());
        std::string_view segment = input.substr(0, length);
        input.remove_prefix(length + 1);

        if (m_in_line) {
            take_in(segment);
            if (auto line = finish_partial(LineEnd::Lf))
                return line;
            continue;
        }
        // The whole line lies in this piece: the common case, judged in place.
        if (!is_valid_utf8(segment)) {
            m_ended = true;
            break;
        }
        remove_one_cr(segment);
        if (segment.size() <= max_line_length && starts_like_object(segment))
            return segment;
    }
    return std::nullopt;
}

std::optional<std::string_view> LineSplitter::take_rest()
{
    if (m_partial_handed_out || m_ended || !m_in_line)
        return std::nullopt;
    return finish_partial(LineEnd::EndOfStream);
}

void LineSplitter::take_in(std::string_view bytes)
{
    m_in_line = true;
    if (m_state == Partial::Skipped) {
        if (!m_skipped_invalid && m_validator.feed(bytes) != Utf8Validator::valid)
            m_skipped_invalid = true;
        return;
    }
    if (m_partial.size() + bytes.size() > max_line_length) {
        start_skipping();
        take_in(bytes);
        return;
    }
    std::size_t needed = m_partial.size() + bytes.size();
    if (needed > m_partial.capacity() && needed > k_kept_capacity) {
        // Past this size the buffer goes straight to the limit: its untouched
        // pages cost no memory, where growing by doubling would hold the old
        // and the new copy at once.
        m_partial.reserve(max_line_length);
    }
    m_partial.append(bytes);
    if (m_state == Partial::Undecided)
        decide();
}

// Looks past the white space held so far. A lead byte of a multi-byte white
// space character whose sequence is not complete yet leaves it open.
void LineSplitter::decide()
{
    std::string_view rest = std::string_view(m_partial).substr(leading_unicode_whitespace(m_partial));
    if (rest.empty())
        return;
    auto lead = static_cast<unsigned char>(rest.front());
    if (lead == '{') {
        m_state = Partial::Kept;
        return;
    }
    bool may_be_white_space = (lead == 0xC2 && rest.size() < 2) || (lead >= 0xE1 && lead <= 0xE3 && rest.size() < 3);
    if (!may_be_white_space)
        start_skipping();
}

void LineSplitter::start_skipping()
{
    m_state = Partial::Skipped;
    if (m_validator.feed(m_partial) != Utf8Validator::valid)
        m_skipped_invalid = true;
    std::string().swap(m_partial);
}

std::optional<std::string_view> LineSplitter::finish_partial(LineEnd end)
{
    std::optional<std::string_view> kept;
    if (m_state == Partial::Skipped) {
        // A sequence cut off by the line end is invalid as well.
        m_ended = m_skipped_invalid || !m_validator.at_boundary();
    } else if (!is_valid_utf8(m_partial)) {
        m_ended = true;
    } else if (m_state == Partial::Kept) {
        std::string_view line = m_partial;
        if (end == LineEnd::Lf)
            remove_one_cr(line);
        kept = line;
        m_partial_handed_out = true;
    }

    m_state = Partial::Undecided;
    m_in_line = false;
    m_validator = Utf8Validator {};
    m_skipped_invalid = false;
    if (!kept)
        clear_partial();
    return kept;
}

void LineSplitter::clear_partial()
{
    if (m_partial.capacity() > k_kept_capacity)
        std::string().swap(m_partial);
    else
        m_partial.clear();
}

LineReader::LineReader(int fd, int service_process)
    : m_fd(fd)
    , m_service_process(service_process)
    , m_buffer(std::make_unique<char[]>(buffer_size))
{
}

long LineReader::read_some(char* buffer, std::size_t size)
{
    for (;;) {
        if (m_service_process >= 0 && !m_service_ended) {
            pollfd watched[2] = { { m_fd, POLLIN, 0 }, { m_service_process, POLLIN, 0 } };
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (watched[0].revents == 0) {
                if (watched[1].revents == 0)
                    continue;
                // The service has ended, so all it wrote is in the pipe by
                // now. That is still read, but a process it started that
                // keeps the pipe open is not waited for.
                m_service_ended = true;
                int flags = ::fcntl(m_fd, F_GETFL);
                if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0)
                    return -1;
            }
        }
        ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EAGAIN && m_service_ended)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

std::optional<std::string_view> LineReader::next_line()
{
    while (!m_ended) {
        if (auto line = m_splitter.take_line(m_unread))
            return line;
        if (m_splitter.ended())
            break;
        long n = read_some(m_buffer.get(), buffer_size);
        if (n > 0) {
            m_unread = std::string_view(m_buffer.get(), static_cast<std::size_t>(n));
            continue;
        }
        m_ended = true;
        if (n == 0)
            return m_splitter.take_rest();
    }
    m_ended = true;
    return std::nullopt;
}

void LineReader::start_discarding()
{
    if (m_discarding)
        return;
    m_discarding = true;
    m_splitter = LineSplitter {};
    m_unread = {};
    if (m_ended)
        return;
    // Nothing is kept from here on, so nothing need be copied: the pipe's
    // pages are moved to /dev/null whole. Where that cannot be (no /dev/null
    // to open, or a descriptor that is not a pipe) the bytes are read, as
    // much at a time as a pipe holds.
    m_sink.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // A larger pipe lets a service that writes in big pieces go on writing
    // while this thread moves what it wrote; the default 64 KiB is refilled
    // many times a megabyte. Where the system refuses, the default stays.
    ::fcntl(m_fd, F_SETPIPE_SZ, static_cast<int>(drain_pipe_size));
}

void LineReader::discard_some()
{
    ssize_t n = -1;
    if (m_sink.valid()) {
        n = ::splice(m_fd, nullptr, m_sink.get(), nullptr, drain_pipe_size, 0);
        if (n < 0 && errno == EINVAL) {
            m_sink.reset(); // read from the next call on
            return;
        }
    } else {
        if (!m_drain_buffer)
            m_drain_buffer = std::make_unique<char[]>(drain_buffer_size);
        n = ::read(m_fd, m_drain_buffer.get(), drain_buffer_size);
    }
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        m_ended = true;
        m_sink.reset();
        m_drain_buffer.reset();
    }
}

void LineReader::discard_until(int wake)
{
    if (wake < 0)
        return;
    start_discarding();
    for (;;) {
        pollfd watched[2] = { { wake, POLLIN, 0 }, { m_fd, POLLIN, 0 } };
        if (::poll(watched, m_ended ? 1 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[0].revents != 0)
            return;
        if (!m_ended && watched[1].revents != 0)
            discard_some();
    }
}

void LineReader::drain(const std::function<void()>& service_ended)
{
    bool watching_service = m_service_process >= 0;
    start_discarding();
    if (watching_service && m_service_ended) {
        watching_service = false;
        if (service_ended)
            service_ended();
    }
    if (m_service_ended) {
        // Whoever still holds the pipe may go on writing; reads block again.
        int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    }

    while (!m_ended || watching_service) {
        pollfd watched[2];
        nfds_t count = 0;
        int stream_index = -1;
        int service_index = -1;
        if (!m_ended) {
            stream_index = static_cast<int>(count);
            watched[count++] = { m_fd, POLLIN, 0 };
        }
        if (watching_service) {
            service_index = static_cast<int>(count);
            watched[count++] = { m_service_process, POLLIN, 0 };
        }
        if (::poll(watched, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (stream_index >= 0 && watched[stream_index].revents != 0)
            discard_some();
        if (service_index >= 0 && watched[service_index].revents != 0) {
            watching_service = false;
            m_service_ended = true;
            if (service_ended)
                service_ended();
        }
    }
    m_ended = true;
}

} // namespace tessarine

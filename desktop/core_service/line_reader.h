#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// Cuts a byte stream that arrives in pieces into lines. A line ends at LF; the
// LF and one CR right before it are removed. A line that lies inside one piece
// is handed out as a view of it, without copying; only a line that spans
// pieces is assembled, in a buffer whose capacity is kept for the next one.
class LineSplitter {
public:
    // Takes the next complete line off the front of `input`. When `input`
    // holds no LF, its bytes are kept as the start of a line, `input` is left
    // empty and nothing is returned. The line is valid until the next call.
    std::optional<std::string_view> take_line(std::string_view& input);

    // At the end of the stream: the last line if it had no LF.
    std::optional<std::string_view> take_rest();

private:
    std::string m_partial;
    bool m_partial_handed_out = false;
};

// Reads UTF-8 lines from a descriptor that it borrows, 8192 bytes per read
// (128 KiB per read once it only drains); a line may be longer than that. The end of the stream, a read error (EINTR
// is retried) and a line that is not valid UTF-8 all end the reading.
class LineReader {
public:
    static constexpr std::size_t buffer_size = 8192;
    static constexpr std::size_t drain_buffer_size = 128 * 1024;
    static constexpr std::size_t drain_pipe_size = 1024 * 1024; // the largest an unprivileged process may ask for

    explicit LineReader(int fd);

    // The next line, valid until the next call, or nothing once reading has ended.
    std::optional<std::string_view> next_line();

    // Reads and throws away everything up to the end of the stream without
    // assembling lines, so a long line or a flood of output costs no memory.
    // Still ends at a read error or at the end of a line that is not UTF-8.
    void drain();

private:
    // Fills a buffer from the descriptor: bytes read, 0 at the end, -1 on error.
    long read_some(char* buffer, std::size_t size);

    int m_fd;
    std::unique_ptr<char[]> m_buffer;
    std::string_view m_unread; // bytes in the buffer not yet split
    LineSplitter m_splitter;
    bool m_ended = false;
};

} // namespace tessarine

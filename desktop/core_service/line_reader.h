#pragma once

#include "base/unique_fd.h"
#include "base/utf8.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// Cuts a byte stream that arrives in pieces into lines and keeps only those
// that could hold one JSON object: after Unicode white space they start with
// '{', and they are at most max_line_length bytes long. A line ends at LF; the
// LF and one CR right before it are removed (the last line of the stream, if
// it has no LF, keeps its CR). Every line, kept or not, is
// checked for UTF-8, and the first one that is not valid ends the splitting.
//
// Memory stays bounded whatever the stream holds: a line is judged while it
// arrives, and once it cannot be kept (it starts with something else, or grows
// past the limit) its bytes are checked and dropped as they stream by. A kept
// line that lies inside one piece is handed out as a view of it, without
// copying; only one that spans pieces is assembled.
class LineSplitter {
public:
    // Far above any address a web engine loads (they refuse URLs of a few MiB).
    static constexpr std::size_t max_line_length = std::size_t { 16 } << 20;

    // Takes the next kept line off the front of `input`, skipping the others.
    // When `input` holds no further LF its bytes are taken in as the start of
    // a line, `input` is left empty and nothing is returned; nothing is also
    // returned once the splitting has ended. The line is valid until the next call.
    std::optional<std::string_view> take_line(std::string_view& input);

    // At the end of the stream: the last line if it had no LF and is kept.
    std::optional<std::string_view> take_rest();

    // A line was not valid UTF-8: nothing more is handed out.
    bool ended() const { return m_ended; }

private:
    enum class Partial {
        Undecided, // only white space so far, held
        Kept,      // starts with '{', held
        Skipped,   // checked and dropped as it streams
    };

    void take_in(std::string_view bytes);
    void decide();
    void start_skipping();
    enum class LineEnd { Lf, EndOfStream };
    std::optional<std::string_view> finish_partial(LineEnd end);
    void clear_partial();

    std::string m_partial;
    Partial m_state = Partial::Undecided;
    bool m_in_line = false; // bytes of an unfinished line have been taken in
    Utf8Validator m_validator; // for a skipped line, from its first byte
    bool m_skipped_invalid = false;
    bool m_partial_handed_out = false;
    bool m_ended = false;
};

// Reads UTF-8 lines from a descriptor that it borrows, 8192 bytes per read
// (once it only drains, a pipe's bytes are moved to /dev/null uncopied, or
// read 128 KiB at a time), keeping only the lines that could
// hold the handshake (see LineSplitter). The end of the stream, a read error
// (EINTR is retried) and a line that is not valid UTF-8 all end the reading
// of lines.
//
// Given the service's process descriptor, it also ends once the service has
// ended and what it wrote has been read, although a process it started may
// still hold its output open.
class LineReader {
public:
    static constexpr std::size_t buffer_size = 8192;
    static constexpr std::size_t drain_buffer_size = 128 * 1024;
    static constexpr std::size_t drain_pipe_size = 1024 * 1024; // the largest an unprivileged process may ask for

    // `service_process` is a pidfd or -1; borrowed like `fd`.
    explicit LineReader(int fd, int service_process = -1);

    // The next kept line, valid until the next call, or nothing once reading has ended.
    std::optional<std::string_view> next_line();

    // Reads and throws away everything up to the end of the stream (or a
    // read error), whatever the bytes are: once the handshake has been
    // taken, what the service writes is its own business, and closing the
    // pipe early would only give it a broken pipe. Lines are not assembled,
    // so a long line or a flood of output costs no memory. Given the
    // service's process descriptor, it calls `service_ended` once the
    // service has ended (at once if that was seen already) and returns only
    // when both the stream and the service have ended: whatever else still
    // writes to the stream must not block on a full pipe.
    void drain(const std::function<void()>& service_ended = {});

    // Once the handshake has been taken but cannot be acted on yet: throws
    // away what the stream brings, as drain() does, until the descriptor
    // `wake` is readable, so that the service never waits on a full pipe
    // meanwhile. Does not look at the service's end (drain() does). With a
    // `wake` of -1 it returns at once.
    void discard_until(int wake);

private:
    void start_discarding();
    // Moves or reads what the stream holds; at its end, or on an error, the
    // reading has ended.
    void discard_some();

    // Fills a buffer from the descriptor: bytes read, 0 at the end, -1 on error.
    long read_some(char* buffer, std::size_t size);

    int m_fd;
    int m_service_process;
    bool m_service_ended = false;
    std::unique_ptr<char[]> m_buffer;
    std::string_view m_unread; // bytes in the buffer not yet split
    LineSplitter m_splitter;
    bool m_ended = false;
    bool m_discarding = false;
    UniqueFd m_sink; // /dev/null, while discarding from a pipe
    std::unique_ptr<char[]> m_drain_buffer; // while discarding by reads
};

} // namespace tessarine

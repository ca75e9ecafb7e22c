/*
 * Turns a string into a Url with a state machine, resolving it against a base URL if there is one.
 * The text is made valid UTF-8 and trimmed, then run() feeds it to step() byte by byte, followed
 * by an end marker. Steps collect text in a shared buffer and move finished pieces into the Url
 * being built; a state hands a byte to the next state by moving the pointer back. The scheme has
 * to be set before the parts after it, as it decides whether a backslash counts as a slash and how
 * hosts and queries are read.
 */
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/url.h"
#include "base/utf8.h"

#include <cstddef>
#include <exception>
#include <utility>

namespace tessarine {
namespace {

using url_detail::append_percent_encoded;
using url_detail::EncodeSet;

// Cannot clash with input, since at() returns bytes as values from 0 to 255.
constexpr int k_eof = -1;

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Only text is folded, so lower must already be in lower case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(text[i])) != lower[i])
            return false;
    }
    return true;
}

bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// The escaped spellings count too, as the path state leaves '%' alone and "%2E%2e" reaches this
// test unchanged.
bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") || equals_ignoring_ascii_case(segment, "%2e.")
        || equals_ignoring_ascii_case(segment, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

// The two characters must be a whole segment: "C|/x" and "C:" match, but "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text)
{
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    if (text.size() == 2)
        return true;
    char const third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// "file" is special but has no default port, so it gets nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// Strips leading and trailing C0 controls and spaces, and drops every tab and
// newline, so that copy-pasted URLs with stray line breaks still parse.
std::string preprocess(std::string_view raw)
{
    std::size_t begin = 0;
    std::size_t end = raw.size();
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, and
    // non-ASCII text at either end would be stripped.
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char const c = raw[i];
        if (c != '\t' && c != '\n' && c != '\r')
            out.push_back(c);
    }
    return out;
}

// The basic URL parser's state machine. It walks the input byte by byte:
// every decision is about an ASCII character, and the bytes of other code
// points are only copied or percent-encoded, which works the same per byte.
class BasicUrlParser {
public:
    // The input is owned, because remaining() and rest() return views into it. The base is only
    // pointed to and must outlive run(); it may be null.
    BasicUrlParser(std::string input, Url const* base)
        : m_input(std::move(input))
        , m_base(base)
    {
    }

    std::optional<Url> run()
    {
        // The bound is inclusive, so the state reached at the end also sees k_eof and can finish
        // its piece. The increment runs after every step: a state that does --m_pointer makes the
        // next one read the same character again.
        for (m_pointer = 0; m_pointer <= static_cast<std::ptrdiff_t>(m_input.size()); ++m_pointer) {
            if (!step(current()))
                return std::nullopt;
        }
        // Moves the result out, so a parser object is good for one run.
        return std::move(m_url);
    }

private:
    int current() const { return at(m_pointer); }

    int at(std::ptrdiff_t index) const
    {
        if (index < 0 || index >= static_cast<std::ptrdiff_t>(m_input.size()))
            return k_eof;
        return static_cast<unsigned char>(m_input[static_cast<std::size_t>(index)]);
    }

    // The input after the current character.
    std::string_view remaining() const
    {
        // At the end of input next is size() + 1, for which substr() would throw; the check gives
        // an empty view instead.
        auto const next = static_cast<std::size_t>(m_pointer + 1);
        return next <= m_input.size() ? std::string_view(m_input).substr(next) : std::string_view();
    }

    // The input from the current character on.
    std::string_view rest() const
    {
        auto const here = static_cast<std::size_t>(m_pointer);
        return here <= m_input.size() ? std::string_view(m_input).substr(here) : std::string_view();
    }

    // The one place that writes the scheme, which keeps m_special in step with it.
    void set_scheme(std::string scheme)
    {
        m_url.scheme = std::move(scheme);
        m_special = m_url.is_special();
    }

    bool ends_authority(int c) const
    {
        return c == k_eof || c == '/' || c == '?' || c == '#' || (m_special && c == '\\');
    }

    void shorten_path()
    {
        auto& path = m_url.path;
        if (m_url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path.front()))
            return;
        if (!path.empty())
            path.pop_back();
    }

    // Needs a base. The states that call it are reached only after m_base has been checked.
    void copy_authority_from_base()
    {
        m_url.username = m_base->username;
        m_url.password = m_base->password;
        m_url.host = m_base->host;
        m_url.port = m_base->port;
    }

    void append_raw(int c) { m_buffer.push_back(static_cast<char>(c)); }

    // Returns false when the input is not a valid URL.
    bool step(int c)
    {
        switch (m_state) {
        case State::scheme_start:
            if (is_ascii_alpha(c)) {
                m_buffer.push_back(ascii_lower(c));
                m_state = State::scheme;
            } else {
                // The character is not consumed; no_scheme reads it again.
                m_state = State::no_scheme;
                --m_pointer;
            }
            return true;

        case State::scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                m_buffer.push_back(ascii_lower(c));
            } else if (c == ':') {
                // A moved-from string has an unspecified value, so the clear() is needed before
                // the buffer is used for the next piece.
                set_scheme(std::move(m_buffer));
                m_buffer.clear();
                if (m_url.scheme == "file") {
                    // Tested before the other special schemes, because file URLs have their own
                    // states for slashes, hosts and drive letters.
                    m_state = State::file;
                } else if (m_special && m_base && m_base->scheme == m_url.scheme) {
                    m_state = State::special_relative_or_authority;
                } else if (m_special) {
                    m_state = State::special_authority_slashes;
                } else if (remaining().starts_with('/')) {
                    m_state = State::path_or_authority;
                    // Skips the slash just seen, so path_or_authority starts on the character
                    // after it.
                    ++m_pointer;
                } else {
                    m_url.opaque_path = true;
                    // Creates the single element that the opaque_path state appends to through
                    // front().
                    m_url.path.assign(1, std::string());
                    m_state = State::opaque_path;
                }
            } else {
                // Not a scheme after all: start over, reading it as a relative URL.
                m_buffer.clear();
                m_state = State::no_scheme;
                // The loop's increment turns this into 0, so the whole input is read again from
                // its first character.
                m_pointer = -1;
            }
            return true;

        case State::no_scheme:
            // A relative reference needs a base, and an opaque path has no segments to resolve
            // against, so such a base accepts nothing but a new fragment.
            if (!m_base || (m_base->opaque_path && c != '#'))
                return false;
            if (m_base->opaque_path) {
                set_scheme(m_base->scheme);
                m_url.path = m_base->path;
                m_url.opaque_path = true;
                m_url.query = m_base->query;
                m_url.fragment = std::string();
                m_state = State::fragment;
            } else {
                m_state = m_base->scheme == "file" ? State::file : State::relative;
                --m_pointer;
            }
            return true;

        case State::special_relative_or_authority:
            // Two slashes start a new authority even though the scheme matches the base; anything
            // else is resolved against it.
            if (c == '/' && remaining().starts_with('/')) {
                m_state = State::special_authority_ignore_slashes;
                ++m_pointer;
            } else {
                m_state = State::relative;
                --m_pointer;
            }
            return true;

        case State::path_or_authority:
            if (c == '/') {
                m_state = State::authority;
            } else {
                m_state = State::path;
                --m_pointer;
            }
            return true;

        case State::relative:
            // Must come before the backslash test, which depends on m_special.
            set_scheme(m_base->scheme);
            if (c == '/' || (m_special && c == '\\')) {
                m_state = State::relative_slash;
            } else {
                copy_authority_from_base();
                m_url.path = m_base->path;
                // If the input ends here, the base's path and query stay and only its fragment is
                // dropped.
                m_url.query = m_base->query;
                if (c == '?') {
                    m_url.query = std::string();
                    m_state = State::query;
                } else if (c == '#') {
                    m_url.fragment = std::string();
                    m_state = State::fragment;
                } else if (c != k_eof) {
                    m_url.query.reset();
                    // Drops the last segment of the base, so "c" against "/a/b" gives "/a/c".
                    shorten_path();
                    m_state = State::path;
                    --m_pointer;
                }
            }
            return true;

        case State::relative_slash:
            if (m_special && (c == '/' || c == '\\')) {
                m_state = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                m_state = State::authority;
            } else {
                // The base's path is not copied: a reference with one leading slash replaces it
                // whole.
                copy_authority_from_base();
                m_state = State::path;
                --m_pointer;
            }
            return true;

        case State::special_authority_slashes:
            m_state = State::special_authority_ignore_slashes;
            // When both slashes are there they are skipped, otherwise the character is read again.
            // Either way the next state looks for the authority, so "https:example.com" has a host
            // when no base shares its scheme.
            if (c == '/' && remaining().starts_with('/'))
                ++m_pointer;
            else
                --m_pointer;
            return true;

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                m_state = State::authority;
                --m_pointer;
            }
            return true;

        case State::authority:
            if (c == '@') {
                // Only the last '@' ends the credentials; earlier ones belong to them.
                if (m_at_sign_seen)
                    m_buffer.insert(0, "%40");
                m_at_sign_seen = true;
                for (char byte : m_buffer) {
                    // Only the first ':' splits name from password; later ones are encoded into
                    // the password. The flag outlives this loop, so text between later '@' signs
                    // still goes to the password.
                    if (byte == ':' && !m_password_token_seen) {
                        m_password_token_seen = true;
                        continue;
                    }
                    auto& target = m_password_token_seen ? m_url.password : m_url.username;
                    append_percent_encoded(target, std::string_view(&byte, 1), EncodeSet::userinfo);
                }
                m_buffer.clear();
            } else if (ends_authority(c)) {
                if (m_at_sign_seen && m_buffer.empty())
                    return false;
                // Read the text since the last '@' again, as the host.
                m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
                m_buffer.clear();
                m_state = State::host;
            } else {
                append_raw(c);
            }
            return true;

        case State::host:
            // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the last one
            // starts the port.
            if (c == ':' && !m_inside_brackets) {
                if (m_buffer.empty())
                    return false;
                if (!take_host())
                    return false;
                m_state = State::port;
            } else if (ends_authority(c)) {
                // Done first so that path_start reads the delimiter that ended the host.
                --m_pointer;
                if (m_special && m_buffer.empty())
                    return false;
                if (!take_host())
                    return false;
                m_state = State::path_start;
            } else {
                if (c == '[')
                    m_inside_brackets = true;
                if (c == ']')
                    m_inside_brackets = false;
                append_raw(c);
            }
            return true;

        case State::port:
            if (is_ascii_digit(c)) {
                append_raw(c);
            } else if (ends_authority(c)) {
                if (!m_buffer.empty()) {
                    unsigned long port = 0;
                    for (char digit : m_buffer) {
                        port = port * 10 + static_cast<unsigned long>(digit - '0');
                        // Checked after each digit, so the value never exceeds 655359 and cannot
                        // overflow however long the input is. Leading zeros do no harm: "0080" is
                        // 80.
                        if (port > 65535)
                            return false;
                    }
                    // A scheme without a default gives nullopt, which equals no number, so its
                    // port is always stored.
                    if (default_port(m_url.scheme) == port)
                        m_url.port.reset();
                    else
                        m_url.port = static_cast<std::uint16_t>(port);
                    m_buffer.clear();
                }
                m_state = State::path_start;
                --m_pointer;
            } else {
                return false;
            }
            return true;

        case State::file:
            set_scheme("file");
            // A file URL has a host even when none is written; an empty one makes href() print
            // "//".
            m_url.host = std::string();
            if (c == '/' || c == '\\') {
                m_state = State::file_slash;
            } else if (m_base && m_base->scheme == "file") {
                m_url.host = m_base->host;
                m_url.path = m_base->path;
                m_url.query = m_base->query;
                if (c == '?') {
                    m_url.query = std::string();
                    m_state = State::query;
                } else if (c == '#') {
                    m_url.fragment = std::string();
                    m_state = State::fragment;
                } else if (c != k_eof) {
                    m_url.query.reset();
                    // A reference that brings its own drive letter replaces the base's path;
                    // otherwise only the last segment goes. rest() is used because the letter is
                    // the current character.
                    if (!starts_with_windows_drive_letter(rest()))
                        shorten_path();
                    else
                        m_url.path.clear();
                    m_state = State::path;
                    --m_pointer;
                }
            } else {
                m_state = State::path;
                --m_pointer;
            }
            return true;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                m_state = State::file_host;
            } else {
                if (m_base && m_base->scheme == "file") {
                    m_url.host = m_base->host;
                    if (!starts_with_windows_drive_letter(rest()) && !m_base->path.empty()
                        && is_normalized_windows_drive_letter(m_base->path.front()))
                        m_url.path.push_back(m_base->path.front());
                }
                m_state = State::path;
                --m_pointer;
            }
            return true;

        case State::file_host:
            if (c == k_eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                // The delimiter is read again by the next state, in the drive-letter case to close
                // the buffered segment.
                --m_pointer;
                if (is_windows_drive_letter(m_buffer)) {
                    // "file://C:/x" names a drive, not a host; the buffer is
                    // kept and becomes the first path segment.
                    m_state = State::path;
                } else if (m_buffer.empty()) {
                    m_url.host = std::string();
                    m_state = State::path_start;
                } else {
                    if (!take_host())
                        return false;
                    if (m_url.host == "localhost")
                        m_url.host = std::string();
                    m_state = State::path_start;
                }
            } else {
                append_raw(c);
            }
            return true;

        case State::path_start:
            if (m_special) {
                m_state = State::path;
                if (c != '/' && c != '\\')
                    --m_pointer;
            } else if (c == '?') {
                m_url.query = std::string();
                m_state = State::query;
            } else if (c == '#') {
                m_url.fragment = std::string();
                m_state = State::fragment;
            } else if (c != k_eof) {
                m_state = State::path;
                if (c != '/')
                    --m_pointer;
            }
            return true;

        case State::path:
            if (c == k_eof || c == '/' || (m_special && c == '\\') || c == '?' || c == '#') {
                bool const slash = c == '/' || (m_special && c == '\\');
                if (is_double_dot_segment(m_buffer)) {
                    shorten_path();
                    // Without a slash the dots were the last segment, and the empty one keeps the
                    // trailing slash: "/a/b/.." gives {"a", ""}, or "/a/". With a slash the next
                    // segment follows, so "/a/b/../c" gives "/a/c".
                    if (!slash)
                        m_url.path.emplace_back();
                } else if (is_single_dot_segment(m_buffer)) {
                    if (!slash)
                        m_url.path.emplace_back();
                } else {
                    // "C|" is stored as "C:", the form shorten_path() recognises. The '|' is still
                    // there to test because the path set does not encode it. Only the first
                    // segment can be a drive.
                    if (m_url.scheme == "file" && m_url.path.empty() && is_windows_drive_letter(m_buffer))
                        m_buffer[1] = ':';
                    m_url.path.push_back(std::move(m_buffer));
                }
                m_buffer.clear();
                if (c == '?') {
                    m_url.query = std::string();
                    m_state = State::query;
                } else if (c == '#') {
                    m_url.fragment = std::string();
                    m_state = State::fragment;
                }
            } else {
                char const byte = static_cast<char>(c);
                // Segments are encoded as they are collected, so the dot and drive tests above see
                // the encoded text.
                append_percent_encoded(m_buffer, std::string_view(&byte, 1), EncodeSet::path);
            }
            return true;

        case State::opaque_path:
            if (c == '?') {
                m_url.query = std::string();
                m_state = State::query;
            } else if (c == '#') {
                m_url.fragment = std::string();
                m_state = State::fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment is escaped, so that
                // the serialisation does not end the path in a space.
                auto const next = remaining();
                // Only the last of several spaces is escaped: "a", two spaces and "#f" give "a", a
                // space, "%20" and then the fragment.
                bool const last_before_marker = next.starts_with('?') || next.starts_with('#');
                m_url.path.front() += last_before_marker ? "%20" : " ";
            } else if (c != k_eof) {
                char const byte = static_cast<char>(c);
                append_percent_encoded(m_url.path.front(), std::string_view(&byte, 1), EncodeSet::c0_control);
            }
            return true;

        case State::query:
            if (c == '#') {
                m_url.fragment = std::string();
                m_state = State::fragment;
            } else if (c != k_eof) {
                char const byte = static_cast<char>(c);
                // Each switch to this state sets the query to an empty string first, which makes
                // the dereference valid. Special schemes also have the single quote encoded.
                append_percent_encoded(*m_url.query, std::string_view(&byte, 1),
                    m_special ? EncodeSet::special_query : EncodeSet::query);
            }
            return true;

        case State::fragment:
            if (c != k_eof) {
                char const byte = static_cast<char>(c);
                // Needs the fragment to hold a value, which each switch to this state provides. A
                // further '#' is kept as text.
                append_percent_encoded(*m_url.fragment, std::string_view(&byte, 1), EncodeSet::fragment);
            }
            return true;
        }
        return false;
    }

    // Parses the buffer as the host and empties it for the port or path that follows. The scheme
    // must be set by now, since m_special is passed to parse_host(). On failure the Url is left
    // alone and the caller ends the parse.
    bool take_host()
    {
        auto host = url_detail::parse_host(m_buffer, m_special);
        if (!host)
            return false;
        m_url.host = std::move(*host);
        m_buffer.clear();
        return true;
    }

    std::string m_input;
    Url const* m_base;
    Url m_url;
    // The switch in step() runs on this value, which persists between characters.
    State m_state = State::scheme_start;
    // Text of the piece being read: scheme, credentials, host, port digits or one path segment. A
    // state that finishes a piece empties it, except for a drive letter that file_host leaves for
    // the path state.
    std::string m_buffer;
    // Signed, because it is -1 between two steps when the input is to be read from the start.
    std::ptrdiff_t m_pointer = 0;
    bool m_special = false;
    bool m_at_sign_seen = false;
    // True between '[' and ']' in the host, where ':' does not start a port.
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
};

} // namespace

std::optional<Url> parse_url(std::string_view input, Url const* base)
{
    try {
        // The encoding is repaired before trimming, so the state machine sees only valid UTF-8.
        // The base is used during this call only; the result holds copies of what it takes from
        // it.
        return BasicUrlParser(preprocess(to_utf8_lossy(input)), base).run();
    } catch (std::exception const&) {
        // Only allocation can fail in here; the caller sees it as no URL.
        return std::nullopt;
    }
}

std::optional<std::string> parse_absolute_url(std::string_view input)
{
    auto const url = parse_url(input);
    if (!url)
        return std::nullopt;
    // parse_url() catches only its own exceptions, and href() allocates as well, so it needs a
    // separate handler.
    try {
        return url->href();
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

} // namespace tessarine

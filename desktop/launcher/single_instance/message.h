#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// What a later launch tells the running instance. The wire form is fixed,
// since two copies of the shell (possibly different versions) meet on it:
// the working directory, two zero bytes, then the arguments joined by one
// zero byte, with no trailing zero. The sender closing the connection ends it.
struct ActivationMessage {
    std::string working_directory;
    std::vector<std::string> arguments;

    bool operator==(const ActivationMessage&) const = default;
};

// The largest message a real launch can produce: every byte of the system's
// argument limit turned into a three-byte U+FFFD, plus a working directory
// treated the same way and the separators. A connection that sends more is
// dropped, so a runaway sender cannot exhaust the running instance's memory.
std::size_t activation_message_limit();

// Builds the wire form from raw bytes; each piece is converted to UTF-8 with
// U+FFFD in place of ill-formed sequences. An empty working directory stands
// for one that could not be determined.
std::string encode_activation_message(std::string_view working_directory, std::span<const std::string> arguments);

// Reads the whole content of one connection. The first pair of zero bytes
// splits the working directory from the arguments; the rest splits at every
// zero byte, empty pieces kept. Without a pair: an empty directory and one
// empty argument. Nothing when the bytes are not valid UTF-8.
std::optional<ActivationMessage> decode_activation_message(std::string_view bytes);

} // namespace tessarine

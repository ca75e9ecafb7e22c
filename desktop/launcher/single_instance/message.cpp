/*
 * Turns a launch's directory and arguments into the bytes sent to the running instance, and back.
 * Encoding converts each piece to UTF-8 before joining, so decoding can refuse a whole message
 * that is not valid UTF-8. The limit bounds a message's size.
 */
#include "launcher/single_instance/message.h"

#include "base/utf8.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace tessarine {

std::size_t activation_message_limit()
{
    long argument_limit = ::sysconf(_SC_ARG_MAX);
    // Linux never allows less than 32 pages of arguments, and never more than
    // 6 MiB (three quarters of its default stack), whatever the stack limit
    // that sysconf derives its answer from.
    constexpr std::size_t kernel_most = 6 * 1024 * 1024;
    std::size_t arguments = argument_limit > 0 ? static_cast<std::size_t>(argument_limit) : 128 * 1024;
    arguments = std::min(arguments, kernel_most);
    // With a PATH_MAX of 4096 and the full 6 MiB this is 3 * (6291456 + 4096) + 2 = 18886658
    // bytes.
    return 3 * (arguments + PATH_MAX) + 2;
}

std::string encode_activation_message(std::string_view working_directory, std::span<const std::string> arguments)
{
    std::string message = to_utf8_lossy(working_directory);
    message.append(2, '\0');
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            message.push_back('\0');
        message += to_utf8_lossy(arguments[i]);
    }
    return message;
}

std::optional<ActivationMessage> decode_activation_message(std::string_view bytes)
{
    if (!is_valid_utf8(bytes))
        return std::nullopt;

    // The length is given because a plain C string would end at its first zero, leaving an empty
    // separator.
    static constexpr std::string_view separator("\0\0", 2);
    std::size_t split = bytes.find(separator);
    if (split == std::string_view::npos)
        return ActivationMessage { {}, { std::string() } };

    ActivationMessage message;
    message.working_directory = std::string(bytes.substr(0, split));
    std::string_view rest = bytes.substr(split + separator.size());
    while (true) {
        std::size_t zero = rest.find('\0');
        // When no zero is left, substr takes all the rest, so the last piece is added before the
        // loop ends.
        message.arguments.emplace_back(rest.substr(0, zero));
        if (zero == std::string_view::npos)
            break;
        rest = rest.substr(zero + 1);
    }
    return message;
}

} // namespace tessarine

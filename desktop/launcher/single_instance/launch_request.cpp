/*
 * Builds this launch's activation message from its working directory and its arguments, with the
 * activation token appended when there is one. The arguments, and variables the live environment
 * lacks, are read from /proc/self, so no caller has to pass argv along. Failed reads are not
 * reported: they leave an empty or shortened result, and the message is built all the same.
 */
#include "launcher/single_instance/launch_request.h"

#include "base/unique_fd.h"
#include "launcher/single_instance/activation_token.h"
#include "launcher/single_instance/message.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace tessarine {

std::string current_working_directory()
{
    std::string buffer(4096, '\0');
    while (true) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.data()));
            return buffer;
        }
        // ERANGE means the path did not fit, so the buffer doubles, from 4096 to 8192 and on.
        // Another failure, such as a removed directory, gives an empty string.
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

std::string read_whole_file(const char* path)
{
    UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file)
        return {};
    std::string content;
    std::array<char, 4096> chunk {};
    // Files in /proc report no useful size, so this reads until the end; an error midway keeps
    // what was read so far.
    while (true) {
        ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return content;
}

} // namespace

std::optional<std::string> launch_environment_variable(std::string_view name)
{
    const std::string block = read_whole_file("/proc/self/environ");
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\0', start);
        if (end == std::string::npos)
            end = block.size();
        std::string_view entry(block.data() + start, end - start);
        // The size test keeps the index in range, and the '=' stops a search for PATH from
        // matching "PATHS=x". "PATH=" gives an empty string, not nullopt.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string> current_arguments()
{
    const std::string content = read_whole_file("/proc/self/cmdline");

    // Every argument ends with a zero byte, the last one included.
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\0', start);
        if (end == std::string::npos)
            end = content.size();
        // Empty arguments are kept, since the trailer's count covers them as well.
        arguments.emplace_back(content, start, end - start);
        start = end + 1;
    }
    return arguments;
}

std::string current_activation_message()
{
    // The desktop's activation token goes along, so the running window may
    // take the focus and end the launch's startup notification. What the
    // live environment lacks is looked up as the launch was started, where
    // something in the process took it out.
    std::map<std::string, std::optional<std::string>> started_with;
    auto lookup = [&](const char* name) -> const char* {
        if (const char* live = std::getenv(name))
            return live;
        // The map owns the string, so the returned pointer outlives this call. A variable that is
        // set but empty was already returned above and is not looked up here.
        auto [found, _] = started_with.try_emplace(name, launch_environment_variable(name));
        return found->second ? found->second->c_str() : nullptr;
    };
    std::vector<std::string> arguments = append_activation_token(current_arguments(), activation_token_from_environment(lookup));
    return encode_activation_message(current_working_directory(), arguments);
}

} // namespace tessarine

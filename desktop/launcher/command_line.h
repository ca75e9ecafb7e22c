#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarine {

struct Config;

// What `tessarine --help` (-h) and `tessarine --version` (-V) print: the text
// when the first argument after the program is one of them, else nothing, and the
// launch goes on as usual with every argument kept.
std::optional<std::string> command_line_answer(std::span<const std::string_view> arguments, const Config& config);

} // namespace tessarine

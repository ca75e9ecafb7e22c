#include "launcher/command_line.h"

#include "launcher/identity.h"

namespace tessarine {

std::optional<std::string> command_line_answer(std::span<const std::string_view> arguments, const Config& config)
{
    if (arguments.size() < 2)
        return std::nullopt;
    if (arguments[1] == "--version" || arguments[1] == "-V")
        return "tessarine " + config.version + "\n";
    if (arguments[1] == "--help" || arguments[1] == "-h")
        return "Usage: tessarine [-h | --help | -V | --version]\n"
               "\n"
               "Opens the "
            + config.product_name
            + " window, or brings the window of the running " + config.product_name
            + " to the front.\n"
              "\n"
              "  -h, --help     print this help and exit\n"
              "  -V, --version  print the version and exit\n"
              "\n"
              "Other arguments are handed to the running instance and otherwise not used.\n";
    return std::nullopt;
}

} // namespace tessarine

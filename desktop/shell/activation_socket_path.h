#pragma once

#include <string>
#include <string_view>

namespace tessarine {

struct Config;

// "/tmp/" + the identifier with every "." and "-" turned into "_" + "_si.sock".
// Every copy of the shell must derive the same path, so later launches find
// the running instance.
std::string activation_socket_path(std::string_view identifier);
std::string activation_socket_path(const Config& config);

} // namespace tessarine

/*
 * Turns an application identifier into its socket path by plain text substitution, without
 * touching the file system.
 */
#include "shell/activation_socket_path.h"

#include "config/app_context.h"

namespace tessarine {

std::string activation_socket_path(std::string_view identifier)
{
    std::string path = "/tmp/";
    // Other characters pass through unchanged, so "a.b-c" ends up as "/tmp/a_b_c_si.sock".
    for (char c : identifier)
        path += (c == '.' || c == '-') ? '_' : c;
    path += "_si.sock";
    return path;
}

std::string activation_socket_path(const Config& config)
{
    return activation_socket_path(config.identifier);
}

} // namespace tessarine

#include "launcher/single_instance/paths.h"

#include "launcher/single_instance/socket.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {

namespace {

std::string socket_file_name(std::string_view identifier)
{
    std::string name;
    for (char c : identifier)
        name += (c == '.' || c == '-') ? '_' : c;
    name += "_si.sock";
    return name;
}

} // namespace

std::string activation_socket_path(std::string_view identifier)
{
    return "/tmp/" + socket_file_name(identifier);
}

bool is_private_directory(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string private_activation_directory(unsigned long uid)
{
    return "/tmp/tessarine-" + std::to_string(uid);
}

ActivationPaths activation_paths(std::string_view identifier, const char* runtime_directory,
    const std::optional<std::string>& cache_directory)
{
    ActivationPaths paths;
    paths.shared = activation_socket_path(identifier);
    std::string directory = runtime_directory ? runtime_directory : "";
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    if (directory.starts_with('/') && is_private_directory(directory)) {
        paths.per_user = directory + (directory == "/" ? "" : "/") + socket_file_name(identifier);
    } else {
        // As after su or sudo: without it, another user's file at the shared
        // path would leave this user with no instance to hand over to.
        paths.private_directory = private_activation_directory(::geteuid());
        paths.per_user = *paths.private_directory + "/" + socket_file_name(identifier);
        // And should another user hold that name in /tmp too, a folder of
        // this user's own that nobody else can reach.
        if (cache_directory && cache_directory->starts_with('/')
            && activation_socket_address(*cache_directory + "/" + socket_file_name(identifier)))
            paths.fallback_directory = *cache_directory;
    }
    paths.claim_flock = *paths.per_user + ".lock";
    return paths;
}

ActivationPaths without_private_directory(const ActivationPaths& paths)
{
    if (paths.fallback_directory && paths.per_user) {
        std::string name = paths.per_user->substr(paths.per_user->rfind('/') + 1);
        std::string per_user = *paths.fallback_directory + "/" + name;
        return ActivationPaths { per_user, paths.shared, per_user + ".lock", paths.fallback_directory, std::nullopt };
    }
    return ActivationPaths { std::nullopt, paths.shared, paths.shared + ".lock", std::nullopt, std::nullopt };
}

} // namespace tessarine

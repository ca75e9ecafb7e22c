/*
 * Derives three per-app paths from the environment, creates folders under ownership checks, and
 * locks one through a file inside it. The path lookup only builds strings and creates nothing. A
 * folder has to exist before hold_app_folder is called, because opening the lock file does not
 * make its parent. Failed system calls return their errno in the Error, while failed checks return
 * code 0.
 */
#include "base/app_directories.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {

namespace {

std::optional<std::string> absolute(const char* value)
{
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_directory(const EnvironmentLookup& getenv)
{
    if (auto home = absolute(getenv("HOME")))
        return home;
    // An entry that does not fit the 4096-byte buffer makes getpwuid_r fail, which counts as
    // having no home.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return absolute(found->pw_dir);
    return std::nullopt;
}

std::string without_trailing_slashes(std::string path)
{
    // Stopping at one character keeps "/" itself; "/data//" becomes "/data".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::optional<AppDirectories> app_directories(std::string_view app_id, const EnvironmentLookup& getenv)
{
    std::optional<std::string> home = home_directory(getenv);
    // The home folder matters only when a variable falls back, so three absolute XDG variables
    // suffice without it. HOME=/home/u/ gives "/home/u/.cache" for the cache base.
    auto base = [&](const char* variable, const char* fallback) -> std::optional<std::string> {
        if (auto value = absolute(getenv(variable)))
            return without_trailing_slashes(*value);
        if (!home)
            return std::nullopt;
        return without_trailing_slashes(*home) + fallback;
    };
    auto data = base("XDG_DATA_HOME", "/.local/share");
    auto cache = base("XDG_CACHE_HOME", "/.cache");
    auto state = base("XDG_STATE_HOME", "/.local/state");
    if (!data || !cache || !state)
        return std::nullopt;
    std::string id(app_id);
    return AppDirectories { *data + "/" + id, *cache + "/" + id, *state + "/" + id };
}

std::optional<AppDirectories> app_directories(std::string_view app_id)
{
    return app_directories(app_id, [](const char* name) { return std::getenv(name); });
}

Result<void> ensure_private_directory(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return Error::text(path + ": not an absolute path");
    // Parents first, made the same way; an existing parent is left as it is
    // (the home folder and ~/.local belong to the user's own set-up).
    std::string::size_type slash = path.find_last_of('/');
    // For "/a/b" the parent is "/a"; a slash at index 0 means the parent is the root, which ends
    // the recursion.
    if (slash > 0) {
        std::string parent = path.substr(0, slash);
        struct stat parent_status {};
        if (lstat(parent.c_str(), &parent_status) != 0) {
            if (errno != ENOENT)
                return Error::from_syscall(("lstat " + parent).c_str(), errno);
            if (auto made = ensure_private_directory(parent); !made)
                return made;
        }
    }
    // EEXIST is no failure, since another process may make the folder first; the checks below
    // judge whatever is there.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Error::from_syscall(("mkdir " + path).c_str(), errno);
    struct stat status {};
    // lstat reports a link as a link, so S_ISDIR rejects it even when it points to a directory.
    if (lstat(path.c_str(), &status) != 0)
        return Error::from_syscall(("lstat " + path).c_str(), errno);
    if (!S_ISDIR(status.st_mode))
        return Error::text(path + ": not a directory");
    if (status.st_uid != geteuid())
        return Error::text(path + ": owned by another user");
    // Only write bits count: 0755 passes, 0775 fails.
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return Error::text(path + ": writable by other users");
    return Result<void>::success();
}

Result<UniqueFd> hold_app_folder(const std::string& folder)
{
    const std::string path = folder + "/instance.lock";
    // O_NOFOLLOW refuses a link in the lock file's place, and O_NONBLOCK keeps open from waiting
    // on special files.
    UniqueFd file(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file)
        return Error::from_syscall(("open " + path).c_str(), errno);
    while (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Error { folder + ": in use by another running instance", EWOULDBLOCK };
        if (errno != EINTR)
            return Error::from_syscall(("flock " + path).c_str(), errno);
    }
    return file;
}

} // namespace tessarine

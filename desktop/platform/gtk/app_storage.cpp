#include "platform/gtk/app_storage.h"

#include "base/app_directories.h"
#include "base/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine::gtk {

namespace {

// A folder of ours that others may read (as older launches made them, with
// the umask's mode) is closed to them. Through a descriptor: the folder
// checked is the folder changed.
void close_to_others(const std::string& path)
{
    UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (folder && fstat(folder.get(), &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 0077))
        fchmod(folder.get(), 0700);
}

// The folders as the session may use them, or why it may not.
Result<AppDirectories> private_directories(const std::string& app_id)
{
    std::optional<AppDirectories> directories = app_directories(app_id);
    if (!directories)
        return Error::text("no home folder to keep anything in");
    std::string refused;
    for (const std::string* path : { &directories->data, &directories->cache, &directories->state }) {
        if (auto made = ensure_private_directory(*path); !made)
            refused += (refused.empty() ? "" : "; ") + made.error().message;
        else
            close_to_others(*path);
    }
    if (!refused.empty())
        return Error::text(refused);
    return *directories;
}

// The cookie database is made here, empty and 0600, before WebKit opens
// it: SQLite gives its journal the database's mode. A database an older
// launch left readable by others is closed up.
void make_private_file(const std::string& path)
{
    UniqueFd file(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    if ((status.st_mode & 0777) != 0600)
        fchmod(file.get(), 0600);
}

void keep_cookies(WebKitNetworkSession* session, const std::string& data_directory)
{
    const std::string database = data_directory + "/cookies.sqlite";
    make_private_file(database);
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session), database.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

} // namespace

AppSession open_app_session(const std::string& app_id)
{
    Result<AppDirectories> directories = private_directories(app_id);
    if (!directories) {
        std::fprintf(stderr, "tessarine: keeping nothing this run (no cookies, no page storage, no window size): %s\n",
            directories.error().message.c_str());
        std::fflush(stderr);
        return { GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral()), std::nullopt, UniqueFd() };
    }
    // Failing to make the lock file at all is no sign of another instance.
    Result<UniqueFd> held = hold_app_folder(directories->data);
    if (!held && held.error().code == EWOULDBLOCK) {
        std::fprintf(stderr, "tessarine: keeping nothing this run (no cookies, no page storage, no window size): %s\n",
            held.error().message.c_str());
        std::fflush(stderr);
        return { GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral()), std::nullopt, UniqueFd() };
    }
    auto session = GObjectPtr<WebKitNetworkSession>::adopt(
        webkit_network_session_new(directories->data.c_str(), directories->cache.c_str()));
    keep_cookies(session.get(), directories->data);
    return { std::move(session), directories.value(), held ? std::move(held.value()) : UniqueFd() };
}

} // namespace tessarine::gtk

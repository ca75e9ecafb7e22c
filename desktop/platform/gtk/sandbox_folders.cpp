#include "platform/gtk/sandbox_folders.h"

#include "base/unique_fd.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tessarine::gtk {

namespace {

// The sandbox's folders are a few levels deep; a deeper tree is not one of them.
constexpr int k_depth_limit = 16;

// The names in the folder, "." and ".." apart, read before any is removed.
std::vector<std::string> names_in(int folder)
{
    std::vector<std::string> names;
    int listing_fd = dup(folder);
    DIR* listing = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
    if (!listing) {
        if (listing_fd >= 0)
            close(listing_fd);
        return names;
    }
    while (const dirent* entry = readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(listing);
    return names;
}

// Removes `name` under the folder `parent` and, for a folder, all it holds.
// Links are removed, never followed.
void remove_tree(int parent, const std::string& name, int depth)
{
    if (unlinkat(parent, name.c_str(), 0) == 0 || errno != EISDIR || depth >= k_depth_limit)
        return;
    UniqueFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return;
    for (const std::string& entry : names_in(folder.get()))
        remove_tree(folder.get(), entry, depth + 1);
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

bool is_ours(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return false;
    for (char c : name.substr(prefix.size()))
        if (c < '0' || c > '9')
            return false;
    return true;
}

void remove_ours_in(const std::string& flatpak_folder, const std::string& prefix)
{
    UniqueFd folder(open(flatpak_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return;
    for (const std::string& name : names_in(folder.get()))
        if (is_ours(name, prefix))
            remove_tree(folder.get(), name, 0);
}

} // namespace

void remove_sandbox_folders()
{
    const std::string prefix = "webkit-" + std::to_string(getpid()) + "-";
    const std::string runtime = std::string(g_get_user_runtime_dir()) + "/.flatpak";
    const std::string cache = std::string(g_get_user_cache_dir()) + "/.flatpak";
    remove_ours_in(runtime, prefix);
    if (cache != runtime)
        remove_ours_in(cache, prefix);
}

} // namespace tessarine::gtk

/*
 * Checks where the application keeps its data, cache and state, and that such a folder is private
 * and held by one instance at a time. The lookup of the paths runs on made-up environments and
 * touches no disk. The other tests work on real folders inside a ScratchDirectory and look at
 * modes, owners and links as the file system reports them.
 */
#include "base/app_directories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using tessarine::app_directories;
using tessarine::ensure_private_directory;

namespace {

// One environment and the three folders it should give. A variable missing from the map is unset,
// which is a different case from one set to an empty string.
struct DirectoriesRow {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* data;
    const char* cache;
    const char* state;
};

// A new folder for one test, removed with all its contents by the destructor, also when a failed
// assertion leaves the test early.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        // mkdtemp writes the final name over the six X's, so it needs a string it can change.
        std::string pattern = std::string(::testing::TempDir()) + "app-directories-XXXXXX";
        m_path = mkdtemp(pattern.data());
    }
    ~ScratchDirectory() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Reads the path itself and does not follow a link. The mask drops the file type but keeps the
// set-id and sticky bits, so a match with 0700 also means that those are off.
mode_t mode_of(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

} // namespace

TEST(AppDirectories, follow_the_xdg_variables_and_ignore_relative_ones)
{
    // A slash at the end of a variable is not doubled: "/c/" gives "/c/app".
    const DirectoriesRow rows[] = {
        { "defaults under home", { { "HOME", "/home/ann" } }, "/home/ann/.local/share/app", "/home/ann/.cache/app",
            "/home/ann/.local/state/app" },
        { "absolute variables win",
            { { "HOME", "/home/ann" }, { "XDG_DATA_HOME", "/d" }, { "XDG_CACHE_HOME", "/c/" }, { "XDG_STATE_HOME", "/s" } },
            "/d/app", "/c/app", "/s/app" },
        { "relative or empty variables are ignored",
            { { "HOME", "/home/ann/" }, { "XDG_DATA_HOME", "rel" }, { "XDG_CACHE_HOME", "" }, { "XDG_STATE_HOME", "./s" } },
            "/home/ann/.local/share/app", "/home/ann/.cache/app", "/home/ann/.local/state/app" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto found = app_directories("app", [&](const char* name) -> const char* {
            auto it = row.environment.find(name);
            return it == row.environment.end() ? nullptr : it->second.c_str();
        });
        ASSERT_TRUE(found);
        EXPECT_EQ(found->data, row.data);
        EXPECT_EQ(found->cache, row.cache);
        EXPECT_EQ(found->state, row.state);
    }
}

TEST(PrivateDirectory, is_made_0700_with_its_parents_and_refused_when_others_could_change_it)
{
    ScratchDirectory scratch;
    const std::string made = scratch.path() + "/a/b/app";
    ASSERT_TRUE(ensure_private_directory(made));
    EXPECT_EQ(mode_of(made), 0700u);
    // The missing parents are made just as private as the folder asked for.
    EXPECT_EQ(mode_of(scratch.path() + "/a"), 0700u);
    ASSERT_TRUE(ensure_private_directory(made)) << "an existing good folder is fine";

    const std::string shared = scratch.path() + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // A separate chmod, because mkdir's mode is cut by the umask: under 022, asking for 0777 would
    // give 0755, which others cannot write to.
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    auto refused = ensure_private_directory(shared);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("writable by other users"), std::string::npos) << refused.error().message;
    EXPECT_EQ(mode_of(shared), 0777u) << "a refused folder is left as it was";

    const std::string link = scratch.path() + "/link";
    // The target passed the check above, so only the link itself can be the reason for the
    // refusal.
    ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
    EXPECT_FALSE(ensure_private_directory(link)) << "a link to a good folder is still a link";

    const std::string file = scratch.path() + "/file";
    // If creat fails, close gets -1 and fails as well, so one assertion covers both.
    ASSERT_EQ(close(creat(file.c_str(), 0600)), 0);
    EXPECT_FALSE(ensure_private_directory(file));
}

TEST(PrivateDirectory, refuses_another_users_folder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another user";
    ScratchDirectory scratch;
    const std::string theirs = scratch.path() + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    // The mode stays 0700, which leaves the owner as the only thing to refuse. Giving a folder
    // away takes root, hence the skip above.
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    auto refused = ensure_private_directory(theirs);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("owned by another user"), std::string::npos);
}

// One instance at a time keeps things in the data folder: a second hold,
// from another open file as another process would make it, is refused at
// once while the first lives, and granted once it is gone. The hold is the
// process's own: close-on-exec, in a file only the user can read.
TEST(AppFolderHold, is_had_by_one_holder_at_a_time_without_waiting)
{
    using tessarine::hold_app_folder;
    ScratchDirectory scratch;
    auto first = hold_app_folder(scratch.path());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(mode_of(scratch.path() + "/instance.lock"), 0600u);
    // Without the flag, a program started by the application would inherit the open file and could
    // keep the hold after the application had ended.
    EXPECT_NE(fcntl(first->get(), F_GETFD) & FD_CLOEXEC, 0);

    // This works within one process only because the hold belongs to the open file. A lock that
    // belonged to the process would be granted again here.
    auto second = hold_app_folder(scratch.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, EWOULDBLOCK);
    EXPECT_EQ(second.error().message, scratch.path() + ": in use by another running instance");

    // Letting go of the descriptor is all it takes to end the hold. The next attempt then succeeds
    // in the same folder, with no cleaning up in between.
    first->reset();
    auto third = hold_app_folder(scratch.path());
    EXPECT_TRUE(third) << third.error().message;
}

#include "launcher/single_instance/claim.h"

#include "base/app_directories.h"
#include "launcher/single_instance/hand_over.h"
#include "launcher/single_instance/socket.h"

#include <cerrno>
#include <utility>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {

namespace {

constexpr int listen_backlog = 64;
constexpr std::chrono::milliseconds flock_poll_interval = std::chrono::milliseconds(5);

StartUpClaim outcome_with_failure(Activation outcome, Error error)
{
    StartUpClaim claim;
    claim.outcome = outcome;
    claim.failure = std::move(error);
    return claim;
}

} // namespace

SocketFileIdentity SocketFileIdentity::of(const struct stat& status)
{
    return { status.st_dev, status.st_ino, status.st_ctim };
}

bool SocketFileIdentity::operator==(const SocketFileIdentity& other) const
{
    return device == other.device && inode == other.inode && changed.tv_sec == other.changed.tv_sec
        && changed.tv_nsec == other.changed.tv_nsec;
}

void remove_bound_files(std::span<const BoundPath> bound)
{
    for (const BoundPath& file : bound) {
        struct stat current {};
        if (::lstat(file.path.c_str(), &current) == 0 && SocketFileIdentity::of(current) == file.identity)
            ::unlink(file.path.c_str());
    }
}

void remove_claim_flock(const std::string& claim_flock, const std::optional<std::string>& private_directory)
{
    // The flock file goes only while held: a launch that opened it meanwhile
    // finds, once it gets the flock, that the path names another file or
    // none, and starts over on a new one. One that holds it now removes it
    // itself unless it becomes the instance. A file there that is not this
    // user's is no claim flock of ours (it was done without) and is left alone.
    UniqueFd flock_file(::open(claim_flock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat held {};
    bool own_flock = flock_file && ::fstat(flock_file.get(), &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid();
    if (own_flock && ::flock(flock_file.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    struct stat current {};
    if (own_flock && ::lstat(claim_flock.c_str(), &current) == 0 && held.st_dev == current.st_dev && held.st_ino == current.st_ino)
        ::unlink(claim_flock.c_str());
    // Only an empty directory goes: a launch that has put its own flock file
    // in it meanwhile keeps it, and takes care of it in turn. One that made
    // sure of the directory but has not opened its file yet finds it gone
    // and makes it again.
    if (private_directory)
        ::rmdir(private_directory->c_str());
}

ListeningClaim::ListeningClaim(ClaimedSockets held)
    : m_held(std::move(held))
{
}

ListeningClaim::ListeningClaim(ListeningClaim&& other) noexcept
    : m_held(std::exchange(other.m_held, std::nullopt))
{
}

ListeningClaim& ListeningClaim::operator=(ListeningClaim&& other) noexcept
{
    if (this != &other) {
        withdraw();
        m_held = std::exchange(other.m_held, std::nullopt);
    }
    return *this;
}

ListeningClaim::~ListeningClaim()
{
    withdraw();
}

ClaimedSockets ListeningClaim::release()
{
    ClaimedSockets held = std::move(m_held.value());
    m_held.reset();
    return held;
}

void ListeningClaim::withdraw()
{
    if (!m_held)
        return;
    // The files first, while the sockets still answer: a launch that finds
    // one connects and is refused (and takes over), none is left to a stale
    // file. Then the flock, so a launch waiting for it finds no socket of ours.
    remove_bound_files(m_held->bound);
    m_held->sockets.clear();
    remove_claim_flock(m_held->claim_flock, m_held->private_directory);
    m_held.reset();
}

Result<ClaimFlock> take_claim_flock(const std::string& path, std::chrono::steady_clock::time_point deadline,
    const std::optional<std::string>& directory)
{
    // A file removed (by the instance that ends, or a /tmp cleaner) while we
    // waited would leave us holding a flock nobody else sees; then start over
    // on the file now at the path. A few rounds are plenty.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (directory)
            TESSARINE_TRY(ensure_private_directory(*directory));
        constexpr int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        UniqueFd file(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600));
        if (!file && errno == EEXIST)
            file = UniqueFd(::open(path.c_str(), flags));
        if (!file) {
            if (errno == ENOENT)
                continue; // removed between the two opens
            return Error::from_syscall("open", errno);
        }

        struct stat held {};
        if (::fstat(file.get(), &held) != 0)
            return Error::from_syscall("fstat", errno);
        if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid())
            return Error { path + " is not a regular file owned by this user", EPERM };

        while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return Error::from_syscall("flock", errno);
            if (std::chrono::steady_clock::now() >= deadline)
                return Error { path + " stayed locked by another process", EWOULDBLOCK };
            std::this_thread::sleep_for(flock_poll_interval);
        }

        struct stat current {};
        if (::lstat(path.c_str(), &current) != 0 || current.st_dev != held.st_dev || current.st_ino != held.st_ino)
            continue;
        // Checked again now that our file is in it: had the directory gone
        // and someone else's taken its place between the check and the open,
        // this finds it. Ours with our file in it, only we remove it (/tmp is
        // sticky, and an empty directory is all an ending launch removes).
        if (directory)
            TESSARINE_TRY(ensure_private_directory(*directory));
        return ClaimFlock { std::move(file) };
    }
    return Error { path + " keeps being replaced", EAGAIN };
}

namespace {

StartUpClaim claim_under_flock(const ActivationPaths& paths, std::string_view message, const ActivationWaits& waits);

} // namespace

StartUpClaim claim_activation_socket(const ActivationPaths& requested, std::string_view message, const ActivationWaits& waits)
{
    ActivationPaths paths = requested;
    std::optional<Error> refused;
    const auto deadline = std::chrono::steady_clock::now() + waits.claim_flock;
    // Held until the listeners are up, or the message is handed over.
    auto flock = take_claim_flock(paths.claim_flock, deadline, paths.private_directory);
    while (!flock && paths.private_directory) {
        // Refused, or not had in time: going on without the flock is fine in
        // a directory of ours, never in one that is not. Then the fallback
        // directory is next, if there is one, else the shared path alone.
        auto ours = ensure_private_directory(*paths.private_directory);
        if (ours)
            break;
        refused = refused ? Error { refused->message + "; " + ours.error().message, ours.error().code } : ours.error();
        paths = without_private_directory(paths);
        flock = take_claim_flock(paths.claim_flock, deadline, paths.private_directory);
    }
    StartUpClaim claim = claim_under_flock(paths, message, waits);
    claim.private_directory_refused = std::move(refused);
    // A launch that does not become the instance takes the flock file away
    // while still holding it, whoever made it: the running instance has no
    // use for it until it ends, when it goes too, and an instance ending
    // while this launch held it could not remove it. The private directory
    // goes too when that leaves it empty.
    if (flock && claim.outcome != Activation::Listening) {
        ::unlink(paths.claim_flock.c_str());
        if (paths.private_directory)
            ::rmdir(paths.private_directory->c_str());
    }
    return claim;
}

namespace {

StartUpClaim claim_under_flock(const ActivationPaths& paths, std::string_view message, const ActivationWaits& waits)
{
    std::vector<std::string> candidates;
    if (paths.per_user)
        candidates.push_back(*paths.per_user);
    candidates.push_back(paths.shared);

    std::vector<std::string> free_paths;
    std::optional<Error> last_failure;
    auto deadline = std::chrono::steady_clock::now() + waits.hand_over;
    for (const std::string& path : candidates) {
        HandOver result = notify_running_instance(path, message, deadline);
        // An instance that ends while we hand over drops the connection it
        // had accepted. Asked once more, an ended one refuses at once and
        // this launch takes over; one that runs on and drops us again is a
        // failure as before.
        if (result.stage == HandOver::Stage::Failed && (result.error.code == EPIPE || result.error.code == ECONNRESET))
            result = notify_running_instance(path, message, deadline);
        switch (result.stage) {
        case HandOver::Stage::Delivered:
            return StartUpClaim { Activation::HandedOver, {}, std::nullopt, std::nullopt };
        case HandOver::Stage::Failed:
            // Connected to an instance of this user: a second instance now
            // would be the very thing this guard exists to prevent.
            return outcome_with_failure(Activation::HandOverFailed, result.error);
        case HandOver::Stage::NobodyListening:
            free_paths.push_back(path);
            break;
        case HandOver::Stage::NotOurs:
        case HandOver::Stage::Unusable:
            last_failure = result.error;
            break;
        }
    }

    std::vector<UniqueFd> listening;
    std::vector<BoundPath> bound;
    for (const std::string& path : free_paths) {
        // What is left there is this user's and nobody listens on it: a
        // socket of an instance that did not clean up, or a stray file.
        if (inspect_socket_path(path) != PathContent::OtherUsersFile)
            ::unlink(path.c_str());
        auto made = listen_at(path, listen_backlog);
        if (!made) {
            last_failure = made.error();
            continue;
        }
        bound.push_back({ path, SocketFileIdentity::of(made->file) });
        listening.push_back(std::move(made->socket));
    }
    if (listening.empty())
        return outcome_with_failure(Activation::Unguarded, last_failure.value_or(Error::text("no activation socket path is usable")));

    StartUpClaim claim;
    claim.outcome = Activation::Listening;
    claim.listening = ListeningClaim(ClaimedSockets { std::move(listening), std::move(bound), paths.claim_flock, paths.private_directory });
    return claim;
}

} // namespace

} // namespace tessarine

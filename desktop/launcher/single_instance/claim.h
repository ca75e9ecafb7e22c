#pragma once

#include "base/result.h"
#include "base/unique_fd.h"
#include "launcher/single_instance/paths.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace tessarine {

// Which file was bound, so that release never removes a socket that a newer
// instance has put at the same path. File systems reuse inode numbers at
// once, so the change time is part of it.
struct SocketFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed {};

    static SocketFileIdentity of(const struct stat& status);
    bool operator==(const SocketFileIdentity& other) const;
};

struct BoundPath {
    std::string path;
    SocketFileIdentity identity;
};

// What the running instance holds once it listens: the listening sockets,
// the files they were bound at, the claim flock file and the private
// directory, when there is one.
struct ClaimedSockets {
    std::vector<UniqueFd> sockets;
    std::vector<BoundPath> bound;
    std::string claim_flock;
    std::optional<std::string> private_directory;
};

// Removes each bound file that is still the one bound (a newer instance's
// socket at the same path stays).
void remove_bound_files(std::span<const BoundPath> bound);

// Removes the claim flock file when it is this user's and free this very
// moment, and then the private directory when that leaves it empty. Never
// waits; every failure is ignored.
void remove_claim_flock(const std::string& claim_flock, const std::optional<std::string>& private_directory);

// The owner of a claim until the window part serves it: dropped, it removes
// the bound files, closes the sockets and lets go of the claim flock file,
// so the next launch finds no socket nobody reads. Move-only.
class ListeningClaim {
public:
    ListeningClaim() = default;
    explicit ListeningClaim(ClaimedSockets held);
    ListeningClaim(ListeningClaim&& other) noexcept;
    ListeningClaim& operator=(ListeningClaim&& other) noexcept;
    ListeningClaim(const ListeningClaim&) = delete;
    ListeningClaim& operator=(const ListeningClaim&) = delete;
    ~ListeningClaim();

    bool listening() const { return m_held.has_value(); }
    const ClaimedSockets* held() const { return m_held ? &*m_held : nullptr; }
    // The caller takes the claim over, and with it its removal.
    ClaimedSockets release();

private:
    void withdraw();

    std::optional<ClaimedSockets> m_held;
};

enum class Activation {
    HandedOver,     // another instance runs and has this launch's message
    HandOverFailed, // an instance of this user runs but did not take the message
    Listening,      // this launch is the running instance and listens
    Unguarded,      // neither: go on without single-instance behaviour
};

struct StartUpClaim {
    Activation outcome = Activation::Unguarded;
    ListeningClaim listening;     // when Listening
    std::optional<Error> failure; // why, when HandOverFailed or Unguarded
    // Why the private directory in /tmp was done without, when it was: the
    // claim then went on with the shared path alone.
    std::optional<Error> private_directory_refused;
};

// How long a launch waits for another launch's claim, and for the running
// instance to take its message.
struct ActivationWaits {
    std::chrono::milliseconds claim_flock = std::chrono::seconds(2);
    std::chrono::milliseconds hand_over = std::chrono::seconds(5);
};

// An exclusive flock on the claim file, for as long as the descriptor lives.
struct ClaimFlock {
    UniqueFd file;
};

// Exclusively flocks the claim file (creating it with mode 0600), polling
// until the deadline. Refused when it is not a regular file of this user, or
// is a symbolic link. With a directory, the file's own: it is made (again)
// when missing, since an instance that ends removes it, and refused when it
// is not a private directory of this user.
Result<ClaimFlock> take_claim_flock(const std::string& path, std::chrono::steady_clock::time_point deadline,
    const std::optional<std::string>& directory = std::nullopt);

// Decides, under the claim flock, whether this launch is the first: it hands
// the message to a running instance of this user, the per-user path first;
// when nobody listens, it removes this user's stale files and listens at
// every path that is not another user's, before letting go of the flock.
// A claim flock that cannot be had in time, or is another user's, is done
// without: it only orders launches of the same user. A private directory
// that is refused is done without too, and so is everything in it.
StartUpClaim claim_activation_socket(const ActivationPaths& paths, std::string_view message, const ActivationWaits& waits = {});

} // namespace tessarine

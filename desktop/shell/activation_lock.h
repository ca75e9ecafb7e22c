#pragma once

#include <memory>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace tessarine {

class ActivationListener;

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

// The running instance's hold on the activation socket, kept by the
// component as a managed resource and dropped as soon as its event loop has
// ended. Release stops the listener and removes the socket file, both under
// the companion lock, so a launch arriving during shutdown either reached us
// before or finds no listener and becomes the new running instance. Every
// failure during release is ignored.
class ActivationLock {
public:
    ActivationLock(std::string path, SocketFileIdentity bound, std::shared_ptr<ActivationListener> listener);
    ActivationLock(const ActivationLock&) = delete;
    ActivationLock& operator=(const ActivationLock&) = delete;
    ~ActivationLock();

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    SocketFileIdentity m_bound;
    std::shared_ptr<ActivationListener> m_listener;
};

} // namespace tessarine

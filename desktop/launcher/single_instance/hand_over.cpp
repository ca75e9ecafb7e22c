#include "launcher/single_instance/hand_over.h"

#include "base/unique_fd.h"
#include "launcher/single_instance/socket.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace tessarine {

namespace {

// The message goes out in pieces of this size, the write buffer of the wire
// protocol's senders.
constexpr std::size_t write_chunk = 8192;

HandOver not_delivered(HandOver::Stage stage, Error error)
{
    return HandOver { stage, std::move(error) };
}

} // namespace

HandOver notify_running_instance(const std::string& path, std::string_view message, SteadyTime deadline)
{
    // Only a socket file of this user is spoken to, so a file planted by
    // another user is never mistaken for a running instance. A file of this
    // user that is not a socket is what connecting to it would call refused.
    switch (inspect_socket_path(path)) {
    case PathContent::Nothing:
        return not_delivered(HandOver::Stage::NobodyListening, Error::from_syscall("connect", ENOENT));
    case PathContent::OwnOtherFile:
        return not_delivered(HandOver::Stage::NobodyListening, Error::from_syscall("connect", ECONNREFUSED));
    case PathContent::OtherUsersFile:
        return not_delivered(HandOver::Stage::NotOurs, Error { path + " is not a socket of this user", EPERM });
    case PathContent::OwnSocket:
        break;
    }

    auto connected = connect_before(path, deadline);
    if (!connected) {
        int code = connected.error().code;
        if (code == ENOENT || code == ECONNREFUSED)
            return not_delivered(HandOver::Stage::NobodyListening, connected.error());
        // Someone listens but its backlog stayed full: an instance that does
        // not answer, which a second instance would not fix.
        if (code == EAGAIN)
            return not_delivered(HandOver::Stage::Failed, Error { "the running instance did not accept the connection in time", EAGAIN });
        return not_delivered(HandOver::Stage::Unusable, connected.error());
    }
    // The listener itself is checked too, so the directory and arguments go
    // to nobody but this user.
    if (!peer_is_this_user(connected->get()))
        return not_delivered(HandOver::Stage::NotOurs, Error { path + " is served by another user", EPERM });

    while (!message.empty()) {
        std::string_view piece = message.substr(0, write_chunk);
        if (auto sent = send_before(connected->get(), piece, deadline); !sent)
            return not_delivered(HandOver::Stage::Failed, sent.error());
        message.remove_prefix(piece.size());
    }
    return HandOver { HandOver::Stage::Delivered, Error {} };
}

} // namespace tessarine

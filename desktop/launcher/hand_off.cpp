/*
 * Flattens the service and the listening claim into a plain C record, and rebuilds owning C++
 * objects from such a record. The HandOff constructor releases each descriptor into the record and
 * keeps the strings and arrays it points to as members, so the pointers hold only while the
 * HandOff lives. The adopt functions copy the strings but take over the descriptors.
 * readable_hand_off has to pass before the other fields are read.
 */
#include "launcher/hand_off.h"

#include <utility>

namespace tessarine {

namespace {

const char* text_or_null(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}

} // namespace

HandOff::HandOff(ChildProcess service, ListeningClaim claim, const std::optional<std::string>& start_failure,
    int (*quit_signal_seen)())
    : m_start_failure(start_failure)
{
    m_record.version = k_window_part_version;
    m_record.size = sizeof(TessarineWindowPartHandOff);
    m_record.service_pid = std::exchange(service.pid, -1);
    m_record.service_pidfd = service.pidfd.release();
    m_record.service_stdin = service.stdin_write.release();
    m_record.service_stdout = service.stdout_read.release();
    // Points into the member copy, not the constructor's argument, which may be gone before the
    // record is read.
    m_record.start_failure = text_or_null(m_start_failure);
    if (claim.listening()) {
        ClaimedSockets held = claim.release();
        for (UniqueFd& socket : held.sockets)
            m_sockets.push_back(socket.release());
        // Reserved first: the records point into the strings.
        m_paths.reserve(held.bound.size());
        for (BoundPath& bound : held.bound)
            m_paths.push_back(std::move(bound.path));
        // A separate loop, run once every path is in its final place, so c_str() stays valid.
        for (std::size_t i = 0; i < held.bound.size(); ++i) {
            const SocketFileIdentity& identity = held.bound[i].identity;
            m_bound.push_back({ m_paths[i].c_str(), identity.device, identity.inode, identity.changed });
        }
        m_claim_flock = std::move(held.claim_flock);
        m_private_directory = std::move(held.private_directory);
        m_record.claim_flock = m_claim_flock.c_str();
    }
    // Taken after the vectors have stopped growing, since push_back may move their storage.
    // Without a listening claim both counts are 0 and claim_flock keeps its initial null.
    m_record.listening_sockets = m_sockets.data();
    m_record.listening_socket_count = m_sockets.size();
    m_record.bound_files = m_bound.data();
    m_record.bound_file_count = m_bound.size();
    m_record.private_directory = text_or_null(m_private_directory);
    m_record.quit_signal_seen = quit_signal_seen;
}

bool readable_hand_off(const TessarineWindowPartHandOff* record)
{
    // The null test must come first; the size test also catches a differing layout under an equal
    // version.
    return record != nullptr && record->version == k_window_part_version && record->size == sizeof(TessarineWindowPartHandOff);
}

// The record keeps its numbers afterwards, so a second call would make a second owner that closes
// the same descriptors again.
ChildProcess adopt_service(const TessarineWindowPartHandOff& record)
{
    ChildProcess service;
    service.pid = record.service_pid;
    service.pidfd = UniqueFd(record.service_pidfd);
    service.stdin_write = UniqueFd(record.service_stdin);
    service.stdout_read = UniqueFd(record.service_stdout);
    return service;
}

ListeningClaim adopt_claim(const TessarineWindowPartHandOff& record)
{
    ClaimedSockets held;
    for (std::size_t i = 0; i < record.listening_socket_count; ++i)
        held.sockets.emplace_back(record.listening_sockets[i]);
    // A null claim flock marks an unguarded launch and yields an empty claim; sockets wrapped
    // above would be closed on this return.
    if (record.claim_flock == nullptr)
        return {};
    for (std::size_t i = 0; i < record.bound_file_count; ++i) {
        const TessarineBoundFile& file = record.bound_files[i];
        held.bound.push_back({ file.path, SocketFileIdentity { file.device, file.inode, file.changed } });
    }
    held.claim_flock = record.claim_flock;
    if (record.private_directory != nullptr)
        held.private_directory = record.private_directory;
    return ListeningClaim(std::move(held));
}

std::optional<std::string> start_failure_of(const TessarineWindowPartHandOff& record)
{
    if (record.start_failure == nullptr)
        return std::nullopt;
    return std::string(record.start_failure);
}

} // namespace tessarine

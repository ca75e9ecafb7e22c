#pragma once

// What the executable hands the window part: the shared module that holds
// the toolkit, the web view and everything that needs them. The executable
// links only the C and C++ runtime, so a later launch ends without loading
// any of that; the first one starts the core service before loading it.
//
// The two sides link the C++ runtime each in their own way (the executable
// statically, the module as a shared library), so only plain C values cross:
// each side builds its own C++ objects from them.

#include "launcher/core_service/child_process.h"
#include "launcher/single_instance/claim.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <time.h>

extern "C" {

// A socket file the claim bound, and which file it was.
struct TessarineBoundFile {
    const char* path;
    dev_t device;
    ino_t inode;
    struct timespec changed;
};

struct TessarineWindowPartHandOff {
    std::uint32_t version; // tessarine::k_window_part_version
    std::size_t size;      // sizeof(TessarineWindowPartHandOff) as the executable saw it

    // The core service, or a pid of -1 and no descriptors (-1) when it could
    // not start; then `start_failure` says why (already written to standard
    // error), for the start page.
    pid_t service_pid;
    int service_pidfd; // -1 where the kernel has none
    int service_stdin;
    int service_stdout;
    const char* start_failure; // or NULL

    // The claim, when this launch listens (a launch that handed over never
    // gets here): the listening sockets and the files they were bound at,
    // the claim flock file and the private directory (or NULL). An unguarded
    // launch has no sockets and a NULL claim flock.
    const int* listening_sockets;
    std::size_t listening_socket_count;
    const TessarineBoundFile* bound_files;
    std::size_t bound_file_count;
    const char* claim_flock;
    const char* private_directory;

    // The last quit signal the executable's record holds, or 0. Read again
    // when the event loop takes the signals over: the executable's handler
    // records them until then.
    int (*quit_signal_seen)(void);
};

// Runs the window part, which adopts every descriptor in the record and
// never returns; it returns only when it refuses the record (after saying
// why on standard error), having adopted nothing.
using TessarineWindowPartEntry = void (*)(const TessarineWindowPartHandOff*);
}

namespace tessarine {

// Under the package's own folder, <directory of the executable>/../lib/tessarine,
// in lib/ beside the service's bin/: a folder of its own keeps it out of the
// system library path's direct children.
inline constexpr char k_window_part_file[] = "lib/tessarine-window.so";
inline constexpr char k_window_part_entry[] = "tessarine_window_part_run";
// Raised whenever the record above changes. Both sides are built together;
// this only catches a module left behind by another build.
inline constexpr std::uint32_t k_window_part_version = 2;

// The record and the storage it points into. Made from the executable's
// owners, which let go of their descriptors into it: from then on the record
// is their only holder until one side adopts them.
class HandOff {
public:
    HandOff(ChildProcess service, ListeningClaim claim, const std::optional<std::string>& start_failure,
        int (*quit_signal_seen)());
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    const TessarineWindowPartHandOff& record() const { return m_record; }

private:
    std::vector<int> m_sockets;
    std::vector<std::string> m_paths;
    std::vector<TessarineBoundFile> m_bound;
    std::string m_claim_flock;
    std::optional<std::string> m_private_directory;
    std::optional<std::string> m_start_failure;
    TessarineWindowPartHandOff m_record {};
};

// Whether the record is one this build can read.
bool readable_hand_off(const TessarineWindowPartHandOff* record);

// Adopt what the record holds: the window part does, once, or the
// executable when the window part refused it.
ChildProcess adopt_service(const TessarineWindowPartHandOff& record);
ListeningClaim adopt_claim(const TessarineWindowPartHandOff& record);
std::optional<std::string> start_failure_of(const TessarineWindowPartHandOff& record);

} // namespace tessarine

#pragma once

// What the executable hands the window part: the shared module that holds
// the toolkit, the web view and everything that needs them. The executable
// links only the C and C++ runtime, so a later launch ends without loading
// any of that; the first one starts the core service before loading it.

#include "shell/core_record.h"
#include "shell/single_instance/claim.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tessarine {

// What the executable did before the window part was loaded.
struct FrontStart {
    StartUpClaim claim;         // Listening or Unguarded: a launch that handed over never gets here
    std::shared_ptr<Core> core; // Running with the service, or Settling when it could not start
    // Why the service could not start, already written to standard error;
    // the start page shows it once the window exists.
    std::optional<std::string> start_failure;
};

// Under the package's own folder, <directory of the executable>/../lib/tessarine,
// in lib/ beside the service's bin/: a folder of its own keeps it out of the
// system library path's direct children.
inline constexpr char k_window_part_file[] = "lib/tessarine-window.so";
inline constexpr char k_window_part_entry[] = "tessarine_window_part_run";
// Raised whenever the hand-over below changes. Both sides are built together;
// this only catches a module left behind by another build.
inline constexpr std::uint32_t k_window_part_version = 1;

} // namespace tessarine

extern "C" {

struct TessarineWindowPartHandOff {
    std::uint32_t version;         // k_window_part_version
    std::size_t front_start_size;  // sizeof(FrontStart) as the executable saw it
    tessarine::FrontStart* start;  // taken over whole
    int (*held_quit_signal)();     // a quit signal the executable recorded, or 0
};

// Runs the window part; returns only when it refuses the hand-over (after
// saying why on standard error), and then the executable ends the start.
using TessarineWindowPartEntry = void (*)(const TessarineWindowPartHandOff*);
}

// The window part's one entry point, the only symbol the module exports.

#include "shell/run.h"
#include "shell/window_part.h"

#include <cstdio>
#include <utility>

extern "C" __attribute__((visibility("default"))) void tessarine_window_part_run(const TessarineWindowPartHandOff* hand_off)
{
    if (hand_off == nullptr || hand_off->version != tessarine::k_window_part_version
        || hand_off->front_start_size != sizeof(tessarine::FrontStart) || hand_off->start == nullptr) {
        std::fputs("tessarine: the window part was built for another version of the executable\n", stderr);
        std::fflush(stderr);
        return;
    }
    tessarine::run(std::move(*hand_off->start), hand_off->held_quit_signal);
}

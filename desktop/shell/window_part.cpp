// The window part's one entry point, the only symbol the module exports.

#include "launcher/hand_off.h"
#include "shell/run.h"

#include <cstdio>

extern "C" __attribute__((visibility("default"))) void tessarine_window_part_run(const TessarineWindowPartHandOff* hand_off)
{
    if (!tessarine::readable_hand_off(hand_off)) {
        std::fputs("tessarine: the window part was built for another version of the executable\n", stderr);
        std::fflush(stderr);
        return;
    }
    // Adopted here, once: from now on this part owns the service and the claim.
    tessarine::run(tessarine::adopt_service(*hand_off), tessarine::adopt_claim(*hand_off), tessarine::start_failure_of(*hand_off),
        hand_off->quit_signal_seen);
}

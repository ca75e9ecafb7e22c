#pragma once

#include "launcher/single_instance/claim.h"
#include "shell/single_instance/listener.h"

namespace tessarine {

class App;

// The running instance's side of the claim the launcher made: serves its
// sockets on a component worker thread, calling the callback for every
// later launch, and keeps the claim until the loop has ended. Without a
// thread to serve them the claim goes at once (files removed, sockets
// closed), so later launches do not hand over to nobody; the app goes on
// unguarded then.
void serve_claim(const App& app, ClaimedSockets claim, const SecondLaunchCallback& on_second_launch);

} // namespace tessarine

// Asks the Wayland compositor for an activation token, as a desktop's
// launcher does before it starts an application, and prints it.
//   activation_token_client <app id>
// Talks to $WAYLAND_DISPLAY; exits 1 when the compositor offers no
// xdg-activation or gives no token within 10 seconds.

#include "xdg-activation-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// main hands this to the listeners as their user data; they fill it in while events are
// dispatched, and main's wait loop watches done.
struct State {
    xdg_activation_v1* activation = nullptr;
    wl_seat* seat = nullptr;
    std::string token;
    bool done = false;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* state = static_cast<State*>(data);
    if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        state->activation = static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !state->seat)
        state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void on_global_remove(void*, wl_registry*, uint32_t) { }

const wl_registry_listener k_registry_listener = { on_global, on_global_remove };

void on_done(void* data, xdg_activation_token_v1*, const char* token)
{
    auto* state = static_cast<State*>(data);
    // The string belongs to libwayland only while the handler runs, so the text is copied. A
    // separate flag marks the arrival, so even an empty token ends the wait.
    state->token = token;
    state->done = true;
}

const xdg_activation_token_v1_listener k_token_listener = { on_done };

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <app id>\n", argv[0]);
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot connect to the Wayland display\n");
        return 1;
    }
    State state;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &k_registry_listener, &state);
    // The server sends its globals before it answers the roundtrip, so a null activation after
    // this means that the interface was not announced.
    wl_display_roundtrip(display);
    if (!state.activation) {
        std::fprintf(stderr, "the compositor offers no xdg_activation_v1\n");
        return 1;
    }
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(state.activation);
    xdg_activation_token_v1_add_listener(token, &k_token_listener, &state);
    xdg_activation_token_v1_set_app_id(token, argv[1]);
    // The commit sends the request off, so the listener and the app id have to be in place before
    // it.
    xdg_activation_token_v1_commit(token);
    wl_display_flush(display);

    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state.done) {
        // Recomputed on each turn, so unrelated events cannot stretch the ten seconds. The cast
        // truncates: with less than a millisecond left it gives 0 and the loop ends.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        // Preparing a read fails while events are still queued, so these are dispatched first.
        // Once it succeeds, it must be paired with exactly one read or cancel, which is what the
        // two branches after poll do.
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        wl_display_flush(display);
        pollfd descriptor = { wl_display_get_fd(display), POLLIN, 0 };
        if (::poll(&descriptor, 1, static_cast<int>(left)) > 0)
            wl_display_read_events(display);
        else
            wl_display_cancel_read(display);
        wl_display_dispatch_pending(display);
    }
    if (!state.done) {
        std::fprintf(stderr, "no activation token from the compositor\n");
        return 1;
    }
    std::printf("%s\n", state.token.c_str());
    xdg_activation_token_v1_destroy(token);
    wl_display_disconnect(display);
    return 0;
}

// A stand-in for a desktop's launcher on Wayland: it opens a small window
// of its own, waits until that window has the keyboard focus, then asks the
// compositor for an activation token for <app id> with the serial of that
// focus, prints the token and keeps its window open until it is killed.
// A headless mutter has no input devices, hence no keyboard focus to speak
// of: a remote-desktop session (mutter's own D-Bus interface) gives its seat
// a virtual keyboard for as long as this process lives.
//   launcher_client <app id>
// Exits 1 when the compositor lacks something it needs or nothing comes
// within 10 seconds.

#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <gio/gio.h>
#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Shared between main and the listeners. The listeners run only inside main's own dispatch calls,
// on the same thread, so plain fields suffice. main waits in turn for configured, focused and a
// non-empty token.
struct State {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    wl_seat* seat = nullptr;
    xdg_activation_v1* activation = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_surface* surface = nullptr;
    bool configured = false;
    bool focused = false;
    // Written together with focused, but left as it is when the focus goes away; it means
    // something only once focused has been set.
    uint32_t focus_serial = 0;
    std::string token;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* s = static_cast<State*>(data);
    // The request's name says which global to bind, and the version caps which events the object
    // may send. The result is untyped, hence the casts below.
    auto bind = [&](const wl_interface* type, uint32_t version) { return wl_registry_bind(registry, name, type, version); };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        s->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        s->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        s->wm_base = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s->seat)
        s->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    else if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        s->activation = static_cast<xdg_activation_v1*>(bind(&xdg_activation_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, uint32_t) { }
const wl_registry_listener k_registry = { on_global, on_global_remove };

// A client that leaves pings unanswered may be treated as hung by the compositor.
void on_ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener k_wm_base = { on_ping };

void on_surface_configure(void* data, xdg_surface* surface, uint32_t serial)
{
    // xdg-shell wants the configure acknowledged before a commit that answers it. main attaches
    // its first buffer only after configured is set, so the acknowledgement goes out first.
    xdg_surface_ack_configure(surface, serial);
    static_cast<State*>(data)->configured = true;
}
const xdg_surface_listener k_xdg_surface = { on_surface_configure };

// The suggested size is ignored, so the window keeps the size of its buffer. The close request is
// ignored too, since the window is to stay until the process is killed.
void on_toplevel_configure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) { }
void on_toplevel_close(void*, xdg_toplevel*) { }
// This event and the capabilities one came with later versions of xdg_wm_base than the version 1
// bound here; the handlers only fill their slots in the listener.
void on_toplevel_bounds(void*, xdg_toplevel*, int32_t, int32_t) { }
void on_toplevel_capabilities(void*, xdg_toplevel*, wl_array*) { }
const xdg_toplevel_listener k_toplevel = { on_toplevel_configure, on_toplevel_close, on_toplevel_bounds, on_toplevel_capabilities };

// The descriptor passes to the client with the event, so it has to be closed even though the
// keymap is not used; otherwise one would leak with each keymap sent.
void on_keymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { ::close(fd); }
void on_enter(void* data, wl_keyboard*, uint32_t serial, wl_surface* surface, wl_array*)
{
    auto* s = static_cast<State*>(data);
    // Only focus on this client's own window counts, as the token request later pairs this serial
    // with that surface.
    if (surface == s->surface) {
        s->focused = true;
        s->focus_serial = serial;
    }
}
void on_leave(void* data, wl_keyboard*, uint32_t, wl_surface*) { static_cast<State*>(data)->focused = false; }
void on_key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) { }
void on_modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { }
void on_repeat_info(void*, wl_keyboard*, int32_t, int32_t) { }
const wl_keyboard_listener k_keyboard = { on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info };

void on_capabilities(void* data, wl_seat* seat, uint32_t capabilities)
{
    auto* s = static_cast<State*>(data);
    // The event is sent again whenever the seat's devices change, so a keyboard that appears late
    // is still picked up. The null check keeps a repeated event from creating a second keyboard
    // object.
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard) {
        s->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(s->keyboard, &k_keyboard, s);
    }
}
void on_seat_name(void*, wl_seat*, const char*) { }
const wl_seat_listener k_seat = { on_capabilities, on_seat_name };

// Copied because the argument does not outlive the call. main takes a non-empty string as the sign
// that the token has arrived.
void on_token(void* data, xdg_activation_token_v1*, const char* token) { static_cast<State*>(data)->token = token; }
const xdg_activation_token_v1_listener k_token = { on_token };

// Dispatches events until `done` holds or the deadline passes.
template<typename F>
bool dispatch_until(wl_display* display, F done, std::chrono::steady_clock::time_point end)
{
    // The condition is tested before the clock, so one that already holds gives true even when the
    // deadline has passed.
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        // Requests made by the caller, such as a commit, sit in the client's buffer until flushed.
        // Without this, poll could wait for an answer to something the compositor had never
        // received.
        wl_display_flush(display);
        pollfd descriptor = { wl_display_get_fd(display), POLLIN, 0 };
        if (::poll(&descriptor, 1, static_cast<int>(left)) > 0) {
            // Reading only moves events into the queue; the handlers run in the dispatch below. A
            // failure here means that the connection is broken, so waiting longer is pointless.
            if (wl_display_read_events(display) != 0)
                return false;
        } else {
            // Reached on a timeout and also when a signal interrupts poll. The prepared read is
            // given up, and the next turn's clock check decides whether to go on.
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

// Makes a buffer of one colour in anonymous shared memory, with four bytes to a pixel: 200 by 150
// gives a stride of 800 and a size of 120000 bytes. Gives null when the memory cannot be set up.
wl_buffer* grey_buffer(wl_shm* shm, int width, int height)
{
    const int stride = width * 4;
    const int size = stride * height;
    int fd = ::memfd_create("launcher", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        return nullptr;
    void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    // The same value in every byte gives red, green and blue 0x80 each, a middle grey; the format
    // ignores the fourth byte.
    std::memset(pixels, 0x80, size);
    ::munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive on the server, and libwayland duplicates the
    // descriptor when it queues the request, so the pool and the descriptor can both go now.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    return buffer;
}

int fail(const char* message)
{
    // Gives the exit status, so that main can report and leave in one statement.
    std::fprintf(stderr, "launcher_client: %s\n", message);
    return 1;
}

// Starts a remote-desktop session on mutter; it ends with the connection.
bool start_virtual_keyboard(GDBusConnection* bus)
{
    // GLib requires this to be null before each call that may set it. Each failing branch frees it
    // and returns, so it is still null for the next call.
    GError* error = nullptr;
    GVariant* created = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
        "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (!created) {
        std::fprintf(stderr, "launcher_client: CreateSession: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    gchar* session = nullptr;
    // Asking for the reply type "(o)" above makes a reply of another shape an error, so this
    // format matches. The path is a fresh copy, which every way out below has to free.
    g_variant_get(created, "(o)", &session);
    g_variant_unref(created);
    GVariant* started = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", session,
        "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!started) {
        std::fprintf(stderr, "launcher_client: Start: %s\n", error->message);
        g_error_free(error);
        g_free(session);
        return false;
    }
    g_variant_unref(started);
    // The seat gains its keyboard with the first key: a shift, pressed and released.
    for (gboolean pressed : { gboolean(TRUE), gboolean(FALSE) }) {
        // The call takes over the floating argument tuple, so only the reply needs releasing. The
        // "b" in the format reads a gboolean from the variable arguments, hence the loop's type.
        GVariant* sent = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", session,
            "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode", g_variant_new("(ub)", 42u, pressed), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!sent) {
            std::fprintf(stderr, "launcher_client: NotifyKeyboardKeycode: %s\n", error->message);
            g_error_free(error);
            g_free(session);
            return false;
        }
        g_variant_unref(sent);
    }
    g_free(session);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return fail("usage: launcher_client <app id>");
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A missing bus skips the second call. The connection is kept for the rest of the process,
    // since dropping it would end the session and take the virtual keyboard away.
    if (!bus || !start_virtual_keyboard(bus))
        return fail("no remote-desktop session on the session bus");
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return fail("cannot connect to the Wayland display");
    State state;
    wl_registry_add_listener(wl_display_get_registry(display), &k_registry, &state);
    wl_display_roundtrip(display);
    if (!state.compositor || !state.shm || !state.wm_base || !state.seat || !state.activation)
        return fail("the compositor lacks a global this client needs");
    // libwayland drops events for an object without a listener, so both are attached before the
    // next dispatch; a lost capabilities event would leave the client without a keyboard.
    xdg_wm_base_add_listener(state.wm_base, &k_wm_base, nullptr);
    wl_seat_add_listener(state.seat, &k_seat, &state);
    // One deadline covers all three waits below: if configuring takes 3 seconds, focus and token
    // share the remaining 7. The D-Bus calls and the roundtrip above are not counted.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);

    state.surface = wl_compositor_create_surface(state.compositor);
    xdg_surface* shell_surface = xdg_wm_base_get_xdg_surface(state.wm_base, state.surface);
    xdg_surface_add_listener(shell_surface, &k_xdg_surface, &state);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell_surface);
    xdg_toplevel_add_listener(toplevel, &k_toplevel, &state);
    xdg_toplevel_set_title(toplevel, "Launcher");
    xdg_toplevel_set_app_id(toplevel, "launcher");
    // This first commit carries no buffer on purpose: it asks for the initial configure, and
    // xdg-shell treats a buffer attached before that as a protocol error.
    wl_surface_commit(state.surface);
    if (!dispatch_until(display, [&] { return state.configured; }, end))
        return fail("the window was never configured");
    wl_buffer* buffer = grey_buffer(state.shm, 200, 150);
    if (!buffer)
        return fail("no shared-memory buffer");
    wl_surface_attach(state.surface, buffer, 0, 0);
    // Committing a buffer is what maps the window, and it cannot receive the keyboard focus until
    // then.
    wl_surface_commit(state.surface);
    if (!dispatch_until(display, [&] { return state.focused; }, end))
        return fail("the window never got the keyboard focus");

    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(state.activation);
    xdg_activation_token_v1_add_listener(token, &k_token, &state);
    // The serial and the surface let the compositor tie the request to the focus this client
    // really received. Like the app id, they must be set before the commit.
    xdg_activation_token_v1_set_serial(token, state.focus_serial, state.seat);
    xdg_activation_token_v1_set_surface(token, state.surface);
    xdg_activation_token_v1_set_app_id(token, argv[1]);
    xdg_activation_token_v1_commit(token);
    if (!dispatch_until(display, [&] { return !state.token.empty(); }, end))
        return fail("no activation token from the compositor");
    std::printf("%s\n", state.token.c_str());
    // Output to a pipe is held back until the buffer fills or the process exits, and this process
    // stays on, so a reader would otherwise wait for the token in vain.
    std::fflush(stdout);

    // The window stays, as a launcher's does, until the process is killed.
    while (wl_display_dispatch(display) >= 0) {
    }
    // Reached only when dispatching fails, for instance because the compositor has gone; by then
    // the token has been printed, so this counts as success.
    return 0;
}

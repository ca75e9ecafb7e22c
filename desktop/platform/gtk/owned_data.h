#pragma once

// Handing a C++ object to GLib, which keeps it as a plain pointer: on a
// GObject under a key, or as the user data of a callback. The object goes
// with what holds it; no caller writes `new` or `delete`.

#include <glib-object.h>

#include <memory>

namespace tessarine::gtk {

// Keeps `owned` on `object` under `key` until the object is finalized or the
// key is set again (g_object_set_data(object, key, nullptr) deletes it).
// Returns it, still borrowed from the object.
template<typename T>
T* attach_owned(gpointer object, const char* key, std::unique_ptr<T> owned)
{
    T* borrowed = owned.get();
    g_object_set_data_full(G_OBJECT(object), key, owned.release(), [](gpointer data) { delete static_cast<T*>(data); });
    return borrowed;
}

// What attach_owned keeps on `object` under `key`, or nullptr.
template<typename T>
T* attached(gpointer object, const char* key)
{
    return static_cast<T*>(g_object_get_data(G_OBJECT(object), key));
}

// A C++ object as a callback's user data, of one type on both sides.
//
// For a call that calls back exactly once (a GAsyncReadyCallback): give()
// lets go of the object for the call, and the callback takes it back with
// take(), first thing, so it goes whichever way the callback leaves.
//
// For a source or handler with a destroy notify (g_idle_add_full,
// g_timeout_add_full; g_signal_connect_data takes destroy_closure): pass
// give() and destroy; the callback only borrows it with borrow(), as often
// as it runs.
template<typename T>
struct UserData {
    [[nodiscard]] static gpointer give(std::unique_ptr<T> owned) { return owned.release(); }
    [[nodiscard]] static std::unique_ptr<T> take(gpointer data) { return std::unique_ptr<T>(static_cast<T*>(data)); }
    static T& borrow(gpointer data) { return *static_cast<T*>(data); }
    static void destroy(gpointer data) { delete static_cast<T*>(data); }
    static void destroy_closure(gpointer data, GClosure*) { destroy(data); }
};

} // namespace tessarine::gtk

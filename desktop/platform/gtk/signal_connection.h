#pragma once

#include "platform/gtk/gobject_ptr.h"

#include <glib-object.h>

#include <utility>

namespace tessarine::gtk {

// One signal handler on one object, disconnected when this goes, so a
// handler never runs with data that has been freed. Holds a reference to
// the object: disconnecting is safe even while the object is being
// destroyed. Move-only.
class SignalConnection {
public:
    // Takes the handler id that g_signal_connect returned for `instance`.
    SignalConnection(gpointer instance, gulong handler)
        : m_instance(GObjectPtr<GObject>::ref(G_OBJECT(instance)))
        , m_handler(handler)
    {
    }
    SignalConnection(SignalConnection&& other) noexcept
        : m_instance(std::move(other.m_instance))
        , m_handler(std::exchange(other.m_handler, 0))
    {
    }
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        if (this != &other) {
            disconnect();
            m_instance = std::move(other.m_instance);
            m_handler = std::exchange(other.m_handler, 0);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

private:
    void disconnect()
    {
        if (m_instance && m_handler && g_signal_handler_is_connected(m_instance.get(), m_handler))
            g_signal_handler_disconnect(m_instance.get(), m_handler);
        m_handler = 0;
        m_instance.reset();
    }

    GObjectPtr<GObject> m_instance;
    gulong m_handler = 0;
};

} // namespace tessarine::gtk

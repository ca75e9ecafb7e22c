#pragma once

#include <glib-object.h>

#include <utility>

namespace tessarine::gtk {

// Owns one reference to a GObject. Move-only. Construct with adopt() for a
// reference the caller already owns (a "transfer full" return), with ref()
// to take a new one on a borrowed pointer.
template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    static GObjectPtr ref(T* object) { return GObjectPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_object, nullptr));
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    void reset(T* object = nullptr)
    {
        if (m_object)
            g_object_unref(m_object);
        m_object = object;
    }

private:
    explicit GObjectPtr(T* object)
        : m_object(object)
    {
    }
    T* m_object = nullptr;
};

} // namespace tessarine::gtk

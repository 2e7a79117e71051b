// GRef: owns one reference to a GObject; GErrorPtr and GCharPtr for GLib's other allocations.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

template <typename T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller already owns (a constructor's or a *_new function's).
    explicit GRef(T* owned) : m_ptr(owned) {}
    static GRef ref(T* borrowed) { return GRef(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr); }
    GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GRef() {
        if (m_ptr) g_object_unref(m_ptr);
    }

    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

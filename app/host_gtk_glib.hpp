#pragma once
// Ownership helpers for GLib objects, and the hand-over of work to the window loop.
#include <functional>
#include <memory>

#include <glib-object.h>

namespace parchway {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Runs `work` on the window loop (the default main context) at its next turn, never in the
// calling thread, whichever thread calls.
void post_to_main(std::function<void()> work);

}  // namespace parchway

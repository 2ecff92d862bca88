#include "app/host_gtk_glib.hpp"

namespace parchway {

void post_to_main(std::function<void()> work) {
    using Work = std::function<void()>;
    auto box = std::make_unique<Work>(std::move(work));
    // An idle source rather than g_main_context_invoke: invoke runs the work at once in the
    // calling thread whenever no thread owns the loop, as before the loop starts or after it ends.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        box.release(),
        [](gpointer data) { std::unique_ptr<Work> owned(static_cast<Work*>(data)); });
}

}  // namespace parchway

#include "app/host_gtk_drop.hpp"

#include <filesystem>
#include <utility>
#include <vector>

#include "app/host_gtk_glib.hpp"

namespace parchway {

namespace {

// What one view's drops share: the files that the drag over it carries, until it is dropped.
struct DropWatch {
    std::shared_ptr<DroppedFiles> dropped;
    std::vector<std::filesystem::path> carried;
};

// The engine asks for the drag's data while the pointer moves over the view, before any drop;
// the addresses that name local files are kept, anything else (a web link) is not a file.
void data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                   gpointer self) {
    auto& watch = *static_cast<DropWatch*>(self);
    std::vector<std::filesystem::path> files;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) {
            const GCharPtr file(g_filename_from_uri(*uri, nullptr, nullptr));
            if (file) files.emplace_back(file.get());
        }
        g_strfreev(uris);
    }
    watch.carried = std::move(files);
}

// Not handled here: the engine goes on to give the page its drop event.
gboolean drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
    auto& watch = *static_cast<DropWatch*>(self);
    watch.dropped->dropped(std::exchange(watch.carried, {}));
    return FALSE;
}

}  // namespace

void attach_file_drop(WebKitWebView* view, std::shared_ptr<DroppedFiles> dropped) {
    auto* watch = new DropWatch{std::move(dropped), {}};
    g_object_set_data_full(G_OBJECT(view), "parchway-drop", watch,
                           [](gpointer data) { delete static_cast<DropWatch*>(data); });
    g_signal_connect(view, "drag-data-received", G_CALLBACK(data_received), watch);
    g_signal_connect(view, "drag-drop", G_CALLBACK(drop), watch);
}

}  // namespace parchway

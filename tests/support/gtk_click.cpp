/*
 * Finds a web view among the process's GTK windows and sends it a synthetic left click.
 * web_view_of_window goes through the toplevel windows; click_web_view takes a widget such as the
 * one it finds, builds three GDK events in the order a real click has them and hands each straight
 * to GTK's dispatcher, without going through the window system's queue.
 */
#include "tests/support/gtk_click.hpp"

#include <webkit2/webkit2.h>

namespace parchway::testing {

GtkWidget* web_view_of_window(const std::string& title) {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (!title.empty() && g_strcmp0(gtk_window_get_title(window), title.c_str()) != 0) continue;
        // The host's window holds its web view as its only child; a dialog holds none.
        GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        // The search goes on after a match, so the last of several wins.
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = child;
    }
    // The list is the caller's to free, the windows in it are not.
    g_list_free(toplevels);
    return found;
}

bool click_web_view(GtkWidget* view, double x, double y) {
    GdkWindow* target = view != nullptr ? gtk_widget_get_window(view) : nullptr;
    if (target == nullptr) return false;
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(target, &origin_x, &origin_y);
    // Times that move on, so that a press after a release is not taken for a double click.
    static guint32 time = 1000;
    for (const GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        time += 50;
        if (type == GDK_MOTION_NOTIFY) {
            auto& motion = event->motion;
            // gdk_event_free drops the event's reference to its window, so each event takes one of
            // its own.
            motion.window = GDK_WINDOW(g_object_ref(target));
            motion.send_event = TRUE;
            motion.time = time;
            motion.x = x;
            motion.y = y;
            motion.x_root = origin_x + x;
            motion.y_root = origin_y + y;
        } else {
            auto& button = event->button;
            button.window = GDK_WINDOW(g_object_ref(target));
            button.send_event = TRUE;
            button.time = time;
            button.x = x;
            button.y = y;
            button.x_root = origin_x + x;
            button.y_root = origin_y + y;
            button.button = 1;
            // The state tells what was held just before the event, so the release names button 1
            // and the press does not.
            if (type == GDK_BUTTON_RELEASE) button.state = GDK_BUTTON1_MASK;
        }
        gdk_event_set_device(event, pointer);
        gdk_event_set_source_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return true;
}

}  // namespace parchway::testing

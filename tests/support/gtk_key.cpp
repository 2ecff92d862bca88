#include "tests/support/gtk_key.hpp"

namespace parchway::testing {

namespace {

// The hardware code of a key value on this keyboard map, which the engine reads the key's
// code from, and its shift level; 0 when the map has none.
guint16 keycode_of(GdkDisplay* display, guint keyval, int* level) {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 code = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &count) &&
        count > 0) {
        code = static_cast<guint16>(keys[0].keycode);
        *level = keys[0].level;
    }
    g_free(keys);
    return code;
}

}  // namespace

bool press_key_on_web_view(GtkWidget* view, const std::string& accelerator) {
    guint keyval = 0;
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
    gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
    GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(view) : nullptr;
    GdkWindow* target = toplevel != nullptr ? gtk_widget_get_window(toplevel) : nullptr;
    if (keyval == 0 || target == nullptr) return false;
    gtk_widget_grab_focus(view);
    GdkDisplay* display = gdk_window_get_display(target);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    int level = 0;
    const guint16 code = keycode_of(display, keyval, &level);
    // Shift is part of some keys ("question" is Shift with "/"), as a keyboard sends them.
    if (level > 0) modifiers = static_cast<GdkModifierType>(modifiers | GDK_SHIFT_MASK);
    static guint32 time = 500000;
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        time += 40;
        auto& key = event->key;
        key.window = GDK_WINDOW(g_object_ref(target));
        key.send_event = TRUE;
        key.time = time;
        key.state = static_cast<guint>(modifiers);
        key.keyval = keyval;
        key.hardware_keycode = code;
        key.length = 0;
        key.string = g_strdup("");
        gdk_event_set_device(event, keyboard);
        gdk_event_set_source_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return true;
}

}  // namespace parchway::testing

#pragma once
// A user's key press on a web view under test: the window system's key events, for the keys
// whose meaning the engine itself decides (Space on a page, Ctrl with a letter). GTK calls: run
// these on the window loop.
#include <string>

#include <gtk/gtk.h>

namespace parchway::testing {

// Presses and releases the key named as GTK names accelerators ("space", "<Control>d",
// "<Control>Page_Down", "question", "Escape") on `view`, which takes the keyboard focus first,
// through GTK's own event dispatch. False when the name is not a key or the view not realised.
bool press_key_on_web_view(GtkWidget* view, const std::string& accelerator);

}  // namespace parchway::testing

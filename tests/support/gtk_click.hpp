#pragma once
// A user's click on a web view under test, for pages that need a real gesture (a file chooser
// opens only for one). GTK calls: run these on the window loop.
#include <string>

#include <gtk/gtk.h>

namespace parchway::testing {

// The web view of the toplevel window titled `title`, or of any window when `title` is empty;
// nullptr when there is none.
GtkWidget* web_view_of_window(const std::string& title = {});

// A motion, press and release of the first button at (x, y) of `view`, delivered through GTK's
// own event dispatch as the window system's events would be, so that the engine counts it as
// the user's. False when the view is not realised.
bool click_web_view(GtkWidget* view, double x, double y);

}  // namespace parchway::testing

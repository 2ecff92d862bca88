#pragma once
// Files dropped on the WebKitGTK window. The engine hands a drop from the file manager to the
// page as a list of file: addresses, with no files in it, and the page must not navigate to
// them; so the window notes which local files each drop carried, for the page to take through
// "dropped_files" (see app/dropped_files.hpp).
#include <memory>

#include <webkit2/webkit2.h>

#include "app/dropped_files.hpp"

namespace parchway {

// Watches `view`'s drops for as long as it lives and gives each drop's local files to `dropped`.
void attach_file_drop(WebKitWebView* view, std::shared_ptr<DroppedFiles> dropped);

}  // namespace parchway

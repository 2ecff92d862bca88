#pragma once
// Downloads: the one place where the window decides what happens to content it cannot show.
// A file the page offers (a link with a download attribute) goes where the user chooses in the
// save dialog; nothing is saved without that choice, and no file is replaced without a yes.
#include <string>

#include <webkit2/webkit2.h>

#include "app/host_gtk.hpp"

namespace parchway {

// Listens for downloads that `context` starts. `hooks.choose` stands in for the save dialog
// when set; `hooks.finished` hears how each download ended.
void attach_downloads(WebKitWebContext* context, const DownloadHooks& hooks);

// A response to a navigation: true when the window took the decision (content that it cannot
// show is not loaded and not saved), false to let the window show it.
bool decide_response(WebKitResponsePolicyDecision* decision);

// The name to offer in the save dialog for a name the page suggested: one file name, without
// folders, control characters or a leading dot, at most 200 bytes of UTF-8; "download" when
// nothing usable is left.
std::string safe_download_name(const std::string& suggested);

}  // namespace parchway

#pragma once
// Downloads: the one place where the window decides what happens to content it cannot show.
// For now nothing is saved; a download never starts behind the user's back.
#include <webkit2/webkit2.h>

namespace parchway {

// Listens for downloads that `context` starts (links with a download attribute and the like).
void attach_downloads(WebKitWebContext* context);

// A response to a navigation: true when the window took the decision (content that it cannot
// show is not loaded and not saved), false to let the window show it.
bool decide_response(WebKitResponsePolicyDecision* decision);

}  // namespace parchway

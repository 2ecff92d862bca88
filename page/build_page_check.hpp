#pragma once
// The publisher's check that this build carries (see README, "Safety").
#include "page/signature.hpp"

namespace parchway {

// The check of the publisher's signature with the key built in, or an empty check for a build
// made without one: such a build opens pages without checking who signed them.
PageCheck build_page_check();

}  // namespace parchway

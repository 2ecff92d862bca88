#include "page/build_page_check.hpp"

namespace parchway {

// Windows' own cryptography has no Ed25519, so Windows builds carry no publisher's key yet.
PageCheck build_page_check() { return {}; }

}  // namespace parchway

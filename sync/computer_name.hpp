#pragma once
// The name this computer goes by on its network, given to the edits it syncs so that a copy
// kept of one can say where it was made.
#include <string>

namespace parchway {

// Empty when the system gives none.
std::string computer_name();

}  // namespace parchway

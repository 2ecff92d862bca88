#pragma once
#include "app/host.hpp"

namespace parchway {

// The whole program: settings, --selftest, the page, the bridge object, the window until it is
// closed. `extra` is offered to the page beside the program's operations. Returns the exit
// status; throws what it cannot turn into one.
int run_program(int argc, char** argv, BridgeTable extra = {});

}  // namespace parchway

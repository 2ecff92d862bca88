#pragma once
// The self-test of a packaged build: the shipped page and real requests to the speech service.
#include "command_line.hpp"

namespace parchway {

// Checks the shipped page and the speech service with a bridge object of its own, writes the
// report beside the running executable and on standard output; returns 0 when every check
// passed, else 1.
int selftest();

}  // namespace parchway

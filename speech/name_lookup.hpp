#pragma once
// Name lookups with a deadline. The system's resolver cannot be cancelled: a lookup that hangs
// (a dead DNS server, a stuck resolver daemon) would hold the call past every bound, so each
// lookup runs on a thread of its own, and one that outlives its bound is left to end by itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace parchway {

// A blocking lookup of a host name: its addresses as text ("192.0.2.1", "2001:db8::1"), in the
// order to try them. Throws std::exception with the reason.
using NameLookup =
    std::function<std::vector<std::string>(const std::string& host, std::uint16_t port)>;

// The system's resolver.
std::vector<std::string> system_name_lookup(const std::string& host, std::uint16_t port);

// Lookups left behind that may still be running at once; beyond this a lookup fails at once,
// so a resolver that hangs for good cannot gather threads without end.
inline constexpr int MAX_ABANDONED_LOOKUPS = 8;

// The addresses of `host` (an address is its own answer, with no lookup), asked of `lookup` and
// awaited for at most `bound`. Throws std::runtime_error naming `who` ("the speech service",
// "the proxy") when the lookup fails, does not answer in time, or too many are left behind.
std::vector<std::string> look_up_within(const NameLookup& lookup, const std::string& who,
                                        const std::string& host, std::uint16_t port,
                                        std::chrono::milliseconds bound);

// Lookups that outlived their bound and have not ended yet.
int abandoned_lookups();

}  // namespace parchway

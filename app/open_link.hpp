#pragma once
// The bridge operation open_link: the page hands over a link that the user clicked, and the
// desktop's program for it (the browser, the mail program) opens it.
#include <functional>
#include <string>
#include <string_view>

#include "app/call_runner.hpp"
#include "app/host.hpp"

namespace parchway {

struct LaunchResult {
    enum class Status {
        opened,      // the program has the address
        no_program,  // the desktop has no program for this kind of address
        failed,      // there is one, but it could not be started
    };
    Status status = Status::opened;
    std::string detail;  // failed: what the system said
};

// Hands an address to the desktop's program for it. It may wait briefly on the system, so it is
// never run on the window loop.
using Launcher = std::function<LaunchResult(const std::string& uri)>;

// What goes to the desktop's program for a link the page or the window hands over: the address
// itself, or for mailto: only what kept_mail_link keeps; or why nothing goes.
struct LinkHandover {
    std::string address;  // what the program is given; empty when refused
    std::string refusal;  // a sentence for the user; empty when the address goes
};
LinkHandover link_handover(std::string_view uri);

// Answers {} once the address is with its program, or the failure record {"error": text} when it
// is refused or no program could take it; the text is for the user. Anything but an address as
// text fails the call as a whole.
Json open_link(const Json& args, const Launcher& launch);

// The window's own operations beside the program's: open_link, handing links to `launch`.
BridgeTable with_open_link(BridgeTable operations, Launcher launch);

// Hands an address that the window sent outside (a clicked link the page did not take) to its
// program on one of `launches`' threads, off the window loop, held to open_link's rules. Nobody
// waits for the answer: a refusal or failure goes to the log, and a page that wants to tell the
// user calls open_link instead.
void open_outside(CallRunner& launches, const Launcher& launch, const std::string& uri);

}  // namespace parchway

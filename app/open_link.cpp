/*
 * Checks links that lead outside the window and passes the accepted ones to a launcher.
 * link_handover() is the gate for both routes: open_link() launches on the calling thread and
 * answers in JSON, while open_outside() launches through a CallRunner and writes refusals and
 * failures to the log. Both launch the address that the gate returns, which for mail may be
 * shorter than the link they were given.
 */
#include "app/open_link.hpp"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "app/host_policy.hpp"
#include "app/open_link_mail.hpp"

namespace parchway {

LinkHandover link_handover(std::string_view uri) {
    if (auto refusal = open_link_refusal(uri)) return {{}, *refusal};
    // The kind is read without a test, so this relies on open_link_refusal() having turned away
    // any address that has no kind. It must stay after that check.
    if (*outside_link_kind(uri) == OutsideLink::web) return {std::string(uri), {}};
    if (auto kept = kept_mail_link(uri)) return {*kept, {}};
    return {{}, "The link's address is not valid"};
}

Json open_link(const Json& args, const Launcher& launch) {
    // A malformed call throws, while a refused link below is an ordinary answer with an error
    // text.
    if (!args.is_array() || args.empty() || !args[0].is_string())
        throw std::invalid_argument("open_link takes the link's address as text");
    const LinkHandover handover = link_handover(args[0].get<std::string>());
    if (!handover.refusal.empty()) return Json{{"error", handover.refusal}};
    const OutsideLink kind = *outside_link_kind(handover.address);
    const LaunchResult result = launch(handover.address);
    switch (result.status) {
    case LaunchResult::Status::opened: return Json::object();
    case LaunchResult::Status::no_program: return Json{{"error", no_program_text(kind)}};
    // Leaves the switch for the shared failure answer below, which includes the system's detail.
    case LaunchResult::Status::failed: break;
    }
    return Json{{"error", launch_failed_text(kind, result.detail)}};
}

BridgeTable with_open_link(BridgeTable operations, Launcher launch) {
    // The operation owns its launcher, so the table can outlive the caller's copy.
    operations.emplace("open_link", [launch = std::move(launch)](const Json& args) {
        return open_link(args, launch);
    });
    return operations;
}

void open_outside(CallRunner& launches, const Launcher& launch, const std::string& link) {
    const LinkHandover handover = link_handover(link);
    // The refused address itself stays out of the log: it may be kilobytes long or written to
    // read as another.
    if (!handover.refusal.empty()) {
        std::cerr << "cannot open a link: " << handover.refusal << '\n';
        return;
    }
    const std::string& uri = handover.address;
    // Both are captured by copy: the work may run after this function has returned, when handover
    // no longer exists.
    const bool started = launches.start([launch, uri] {
        const LaunchResult result = launch(uri);
        if (result.status == LaunchResult::Status::opened) return;
        const auto kind = outside_link_kind(uri).value_or(OutsideLink::web);
        std::cerr << "cannot open " << uri << ": "
                  << (result.status == LaunchResult::Status::no_program
                          ? no_program_text(kind)
                          : launch_failed_text(kind, result.detail))
                  << '\n';
    });
    // A false result means that the link was not launched and is not tried again.
    if (!started) std::cerr << "cannot open " << uri << ": too many links at once\n";
}

}  // namespace parchway

#pragma once
// What the window tells the page when a download the page offered has ended: where the file was
// saved, or why it was not. The page hears it as a "parchway-download" event on its document, so
// an export or a backup can say where its file went.
#include <string>

#include "app/download_choice.hpp"
#include "base/json.hpp"

namespace parchway {

// The script to run in the page, in ASCII whatever the path holds.
inline std::string download_report_script(const std::string& destination,
                                          const std::string& error) {
    const Json detail{{"path", error.empty() ? destination : std::string()},
                      {"error", error},
                      {"cancelled", error == DOWNLOAD_CANCELLED}};
    return "document.dispatchEvent(new CustomEvent('parchway-download', { detail: " +
           detail.dump(-1, ' ', true, Json::error_handler_t::replace) + " }));";
}

}  // namespace parchway

// The test's side of the stand-in engine: plays a command on the WebView2Loader.dll this
// executable loaded and returns its answer; an answer {"error": ...} is thrown.
#pragma once

#include <nlohmann/json.hpp>

namespace parchway::standin {

nlohmann::json play(const nlohmann::json& command);

}  // namespace parchway::standin

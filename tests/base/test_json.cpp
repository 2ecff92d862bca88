#include "base/json.hpp"

#include <gtest/gtest.h>

namespace parchway {
namespace {

// The page reads the bridge's answers as written; an object keeps its keys in insertion order,
// not sorted, so that {"voices":..,"error":..} reaches it as the host built it.
TEST(JsonAlias, KeepsTheOrderInWhichKeysWereWritten) {
    Json value;
    value["voices"] = Json::array();
    value["error"] = "none";
    value["audio"] = "";
    EXPECT_EQ(value.dump(), R"({"voices":[],"error":"none","audio":""})");
    EXPECT_EQ(Json::parse(R"({"z":1,"a":2})").dump(), R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace parchway

/*
 * Checks that a duration is written in seconds when it is a whole number of them, and in
 * milliseconds otherwise.
 */
#include "base/duration_text.hpp"

#include <gtest/gtest.h>

namespace parchway {
namespace {

TEST(DurationText, WholeSecondsInSecondsTheRestInMilliseconds) {
    using std::chrono::milliseconds;
    struct Case {
        milliseconds duration;
        const char* text;
    };
    // Zero counts as whole seconds, 1001 stays "1001 ms" without rounding, and 60 seconds do not
    // become a minute.
    const Case cases[] = {
        {milliseconds(0), "0 s"},        {milliseconds(1000), "1 s"},
        {milliseconds(4000), "4 s"},     {milliseconds(60'000), "60 s"},
        {milliseconds(1500), "1500 ms"}, {milliseconds(300), "300 ms"},
        {milliseconds(1), "1 ms"},       {milliseconds(1001), "1001 ms"},
    };
    for (const Case& c : cases) EXPECT_EQ(duration_text(c.duration), c.text) << c.duration.count();
}

}  // namespace
}  // namespace parchway

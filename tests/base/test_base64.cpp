/*
 * Checks that decoding restores the bytes that were encoded and that malformed text is refused
 * with an exception.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.hpp"

namespace parchway {
namespace {

TEST(Base64Decode, UndoesTheEncoding) {
    // Lengths 0 to 6 go through each padding twice or more. The explicit length 4 keeps the zero
    // byte, at which a plain literal would end.
    const std::vector<std::string> cases = {
        "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xFF\xFE\x00\xFB", 4),
    };
    for (const std::string& bytes : cases)
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << base64_encode(bytes);
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64Decode, RefusesWhatIsNotBase64) {
    const std::vector<std::string> cases = {
        "Zg", "Zg=", "Zm9v\n", "Zm 9v", "Zm9v====", "=Zm9", "Z=g=", "Zm-_", "Zg==Zg==",
    };
    for (const std::string& text : cases)
        EXPECT_THROW(base64_decode(text), std::invalid_argument) << text;
}

}  // namespace
}  // namespace parchway

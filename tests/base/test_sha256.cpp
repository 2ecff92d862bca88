/*
 * Checks the digest, its hex text and the random ids that are written in the same hex form.
 * Digests are compared as text, so the hex writer takes part in each digest case and has a test of
 * its own to tell the two apart. The ids are checked for length, alphabet and repetition, since
 * their value cannot be foretold.
 */
#include "base/sha256.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex_text.hpp"
#include "base/random_id.hpp"

namespace parchway {
namespace {

std::string hex_sha256(std::string_view bytes) { return hex_text(sha256(bytes)); }

// The examples of FIPS 180-4, and lengths around the padding's edges: a message that leaves 55,
// 56, 63 or 64 bytes for its last block takes one or two more blocks.
TEST(Sha256, GivesTheStandardsDigests) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // Padding adds at least one byte and an eight-byte length. So 55 bytes fill one block of 64
    // exactly and 56 need a second; likewise 119 bytes fill two blocks and 120 need a third.
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_sha256(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(HexText, WritesTwoDigitsABytesHighHalfFirstInEitherCase) {
    // 0x0f shows that a leading zero is kept, and 0xa5 that the high half comes first.
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hex_text(bytes), "000fa5ff");
    EXPECT_EQ(hex_text(bytes, HexLetters::upper), "000FA5FF");
    EXPECT_EQ(hex_text({}), "");
}

TEST(RandomId, GivesLowerCaseHexOfTheLengthAskedAndNeverTheSameTwice) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        // The argument counts bytes, not digits: 16 bytes give 32 digits.
        const std::string id = random_hex_id(16);
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    // The set swallows duplicates, so a smaller size means that an id came twice.
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(random_hex_id(0), "");
}

}  // namespace
}  // namespace parchway

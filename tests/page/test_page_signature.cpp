// The publisher's signature in the page: the line itself, the check with OpenSSL against key
// pairs made here, and the page supply with the check on every copy.
#include "page/signature_check.hpp"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "page/newest_page.hpp"
#include "page_files.hpp"
#include "page_keys.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;
using testing::page_stamped;
using testing::read_file;
using testing::stamp_no;
using testing::TempDir;
using testing::TestKey;
using testing::write_file;

// Checks pages signed with one generated key, first through PageSignatureCheck and
// split_signed_page alone, then through newest_page with that check installed. The publisher's key
// pair signs the good pages and supplies the public half to the checks, while the stranger's
// stands for a wrong signer. Both are made on first call and kept, so pages signed while the
// tables are built still verify in the test bodies. Bad pages are made by editing a signed one,
// and the expected text tells an unusable signature line from a signature that does not fit.
const TestKey& publisher() {
    static const TestKey key;
    return key;
}
const TestKey& stranger() {
    static const TestKey key;
    return key;
}

std::string page_no(int n) { return page_stamped(stamp_no(n)); }

// One character of the page's text changed, away from its signature line.
std::string tampered(std::string page) {
    // The search is case-sensitive, so it finds the capitalised name in the text and not the
    // lower-case one in the signature line. The page must hold that name, because the index is
    // used without a check.
    page[page.find("Parchway")] = 'p';
    return page;
}

struct CheckCase {
    const char* name;
    std::string page;
    // Holds the reason for refusal, or nullopt when the page must pass.
    std::optional<std::string> problem;
};
// GoogleTest finds this by the argument's type and prints the case's name in place of a whole
// signed page.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class SignatureCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SignatureCheck, AcceptsExactlyThePublishersText) {
    const PageSignatureCheck check(publisher().public_pem());
    EXPECT_EQ(check.problem(GetParam().page), GetParam().problem);
}

// Expected when no well-formed signature line stands in its place; MISMATCH below is for a line
// that is read but does not verify. Both must equal the check's wording exactly, since the tests
// compare whole strings.
const std::string NO_SIGNATURE = "it carries no publisher's signature";
const std::string MISMATCH = "its signature does not match its text";

// Returns the line with its line feed, so that it can be cut out or swapped without leaving a
// blank line. An unsigned page makes substr throw std::out_of_range.
std::string signature_line_of(const std::string& signed_page) {
    const std::size_t start = signed_page.find("<!-- parchway-signature");
    return signed_page.substr(start, signed_page.find('\n', start) + 1 - start);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignatureCheck,
    ::testing::Values(
        CheckCase{"signed", publisher().sign(page_no(1)), std::nullopt},
        CheckCase{"unsigned", page_no(1), NO_SIGNATURE},
        CheckCase{"tampered_after_signing", tampered(publisher().sign(page_no(1))), MISMATCH},
        CheckCase{"stamp_changed_after_signing",
                  [] {
                      std::string page = publisher().sign(page_no(1));
                      // A stamp such as 20261214T000001Z has 16 characters, so the new one fits
                      // exactly and nothing but the stamp differs from the signed text.
                      return page.replace(page.find(stamp_no(1)), 16, stamp_no(2));
                  }(),
                  MISMATCH},
        CheckCase{"signed_with_another_key", stranger().sign(page_no(1)), MISMATCH},
        CheckCase{"another_pages_signature",
                  [] {
                      const std::string line = signature_line_of(publisher().sign(page_no(2)));
                      std::string page = publisher().sign(page_no(1));
                      // Signature lines have one fixed length, so this swaps in a well-formed line
                      // made for other text. It is read as a signature and fails only at
                      // verification.
                      return page.replace(page.find("<!-- parchway"), line.size(), line);
                  }(),
                  MISMATCH},
        CheckCase{"truncated_inside_the_page",
                  [] {
                      const std::string page = publisher().sign(page_no(1));
                      // The signature line stands just before the closing tag, so the first half
                      // of the page no longer has it.
                      return page.substr(0, page.size() / 2);
                  }(),
                  NO_SIGNATURE},
        CheckCase{"truncated_by_its_last_line_feed",
                  [] {
                      const std::string page = publisher().sign(page_no(1));
                      // The signature line is still in place here, but the signed text includes
                      // the final line feed, so one missing byte is enough to break the match.
                      return page.substr(0, page.size() - 1);
                  }(),
                  MISMATCH},
        CheckCase{"text_added_after_the_end",
                  publisher().sign(page_no(1)) + "<script>x()</script>\n", MISMATCH},
        CheckCase{"signature_line_moved_up",
                  [] {
                      std::string page = publisher().sign(page_no(1));
                      const std::string line = signature_line_of(page);
                      // The line must be erased before it is put at the front, or the page would
                      // keep a good copy in the right place. At the front it is not directly
                      // before the closing tag and does not count.
                      page.erase(page.find(line), line.size());
                      return page.insert(0, line);
                  }(),
                  NO_SIGNATURE},
        CheckCase{"signature_line_with_crlf",
                  [] {
                      std::string page = publisher().sign(page_no(1));
                      // One character before the closing tag is the line feed that ends the
                      // signature line, so the line now ends in CR LF. The format is matched byte
                      // for byte, and the line is not recognised.
                      return page.insert(page.rfind("</html>") - 1, "\r");
                  }(),
                  NO_SIGNATURE},
        CheckCase{"one_signature_character_changed",
                  [] {
                      std::string page = publisher().sign(page_no(1));
                      // "ed25519 " is 8 characters long, so adding 8 gives the first character of
                      // the signature. Swapping in A or B always changes it yet keeps it base64,
                      // so the line is still read and the verification is what fails.
                      char& c = page[page.find("ed25519 ") + 8];
                      c = c == 'A' ? 'B' : 'A';
                      return page;
                  }(),
                  MISMATCH},
        CheckCase{"signature_not_base64",
                  [] {
                      std::string page = publisher().sign(page_no(1));
                      // An asterisk is outside the base64 alphabet, so the line does not count as
                      // a signature at all, unlike the case above.
                      page[page.find("ed25519 ") + 8] = '*';
                      return page;
                  }(),
                  NO_SIGNATURE},
        CheckCase{"empty_page", "", NO_SIGNATURE}),
    [](const ::testing::TestParamInfo<CheckCase>& tp) { return std::string(tp.param.name); });

TEST(SignedPage, SplitsIntoExactlyTheTextThatWasSigned) {
    const std::string page = "<!doctype html>\n<html>\n<body>\u00e9</body>\n</html>\n";
    const std::string signed_page = publisher().sign(page);
    const auto split = split_signed_page(signed_page);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->message, page);
    EXPECT_EQ(split->signature.size(), SIGNATURE_TEXT_LENGTH);
    // The 37 characters are the 32 of "<!-- parchway-signature ed25519 " and the 5 of " -->" with
    // its line feed. Going back by these and the signature's length from the closing tag lands on
    // the start of the line.
    EXPECT_EQ(signed_page.substr(signed_page.rfind("</html>") - SIGNATURE_TEXT_LENGTH - 37),
              "<!-- parchway-signature ed25519 " + split->signature + " -->\n</html>\n");
    // A signature line on the first line of the text still counts.
    EXPECT_TRUE(split_signed_page(publisher().sign("</html>")));
}

// The page build's signer (web/build.mjs) and this check read the one format alike.
TEST(SignatureCheck, ReadsWhatThePageBuildSigns) {
    const std::string node = NODE_EXECUTABLE;
    if (node.empty()) GTEST_SKIP() << "no node here to run the page build's signer";
    const TempDir dir;
    // The characters outside ASCII take two and four bytes in UTF-8, so the signer and the check
    // must agree on the encoded bytes and not on a count of characters.
    const std::string page =
        "<!doctype html>\n<html><body>\u00e9 \xF0\x9F\x8E\xA7</body>\n</html>\n";
    write_file(dir.path() / "page.html", page);
    write_file(dir.path() / "key.pem", publisher().private_pem());
    // The script stands inside double quotes on the shell's command line, so it uses single quotes
    // alone. With -e, node puts the first extra argument at argv[1], hence slice(1).
    const std::string script =
        "import { signPage } from " + std::string("'file://") + WEB_BUILD_SCRIPT +
        "';"
        "import { readFileSync, writeFileSync } from 'node:fs';"
        "const [page, key, out] = process.argv.slice(1);"
        "writeFileSync(out, signPage(readFileSync(page, 'utf8'), readFileSync(key, 'utf8')));";
    const std::string command = "'" + node + "' --input-type=module -e \"" + script + "\" '" +
                                (dir.path() / "page.html").string() + "' '" +
                                (dir.path() / "key.pem").string() + "' '" +
                                (dir.path() / "signed.html").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string signed_page = read_file(dir.path() / "signed.html");
    const PageSignatureCheck check(publisher().public_pem());
    EXPECT_EQ(check.problem(signed_page), std::nullopt) << signed_page;
    EXPECT_EQ(split_signed_page(signed_page)->message, page);
    // The same page fails under another key, so the pass above depends on the key and not just on
    // the format.
    EXPECT_EQ(PageSignatureCheck(stranger().public_pem()).problem(signed_page), MISMATCH);
}

TEST(SignatureCheck, TakesOnlyAnEd25519PublicKey) {
    EXPECT_THROW(PageSignatureCheck(""), std::invalid_argument);
    EXPECT_THROW(PageSignatureCheck("not a key"), std::invalid_argument);
    // The private half is not what the program carries.
    EXPECT_THROW(PageSignatureCheck(publisher().private_pem()), std::invalid_argument);
    // A valid public key of another kind gets past the PEM parsing and must be refused for its
    // type. The smart pointers free the OpenSSL objects even when an assertion leaves the test
    // early.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    ASSERT_EQ(PEM_write_bio_PUBKEY(out.get(), ec.get()), 1);
    char* data = nullptr;
    // The data belongs to the BIO and has no terminating zero, so the string below is built from
    // pointer and size while the BIO is still alive.
    const long size = BIO_get_mem_data(out.get(), &data);
    try {
        PageSignatureCheck check(std::string(data, static_cast<std::size_t>(size)));
        // Reached only if the constructor did not throw.
        ADD_FAILURE() << "an EC key was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "the publisher's key is not an Ed25519 key");
    }
}

// The page supply with the publisher's check: the shipped, the cached and the downloaded copy.
class CheckedSupply : public ::testing::Test {
protected:
    fs::path shipped() const { return dir_.path() / "share" / "parchway.html"; }
    fs::path cache_dir() const { return dir_.path() / "local" / "Parchway"; }
    fs::path cached() const { return cache_dir() / "parchway.html"; }

    // Without an argument the download fails as if offline; with one, that text is served as the
    // downloaded page.
    std::string run(std::optional<std::string> published = std::nullopt) {
        PageSupply supply;
        supply.shipped = shipped();
        supply.cache_dir = cache_dir();
        supply.url = "https://publish.test/download/parchway.html";
        supply.fetch = [published](const std::string&) -> std::string {
            if (!published) throw std::runtime_error("offline");
            return *published;
        };
        supply.out = &out_;
        // The PageSignatureCheck is a temporary that is gone before newest_page runs, so the
        // function it returns must keep what it needs of the key itself.
        supply.check = PageSignatureCheck(publisher().public_pem()).as_page_check();
        return newest_page(supply);
    }

    TempDir dir_;
    // Collects the printed lines; a second run in one test would append to those of the first.
    std::ostringstream out_;
};

struct DownloadCase {
    const char* name;
    std::string body;
    std::string printed;  // after "update check skipped: "; empty: nothing printed
};
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class CheckedDownload : public CheckedSupply, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(CheckedDownload, OnlyThePublishersPageIsCached) {
    // The shipped page has stamp 1 and most downloads stamp 2, so their age would let them in and
    // a refusal comes from the signature.
    write_file(shipped(), publisher().sign(page_no(1)));
    const auto& c = GetParam();
    // An empty line is expected both for an accepted page and for one dropped silently, and the
    // closing tag tells them apart. The page cut in half has no "</html>", so the shipped page is
    // expected with nothing printed.
    const bool accepted = c.printed.empty() && c.body.find("</html>") != std::string::npos;
    EXPECT_EQ(run(c.body), accepted ? cached().string() : shipped().string());
    EXPECT_EQ(out_.str(), c.printed.empty() ? "" : "update check skipped: " + c.printed + "\n");
    if (accepted) EXPECT_EQ(read_file(cached()), c.body);
    else
        EXPECT_FALSE(fs::exists(cache_dir()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckedDownload,
    ::testing::Values(
        DownloadCase{"signed", publisher().sign(page_no(2)), ""},
        // The signature is the guard here, not the clock: the publisher's stamp stands.
        DownloadCase{"signed_far_ahead_of_the_clock",
                     publisher().sign(page_stamped("99991231T235959Z")), ""},
        DownloadCase{"unsigned", page_no(2), "the downloaded page is refused: " + NO_SIGNATURE},
        DownloadCase{"tampered_after_signing", tampered(publisher().sign(page_no(2))),
                     "the downloaded page is refused: " + MISMATCH},
        DownloadCase{"signed_with_another_key", stranger().sign(page_no(2)),
                     "the downloaded page is refused: " + MISMATCH},
        DownloadCase{"truncated_by_its_last_line_feed",
                     [] {
                         const std::string page = publisher().sign(page_no(2));
                         // The closing tag survives this cut, so the page still counts as whole
                         // and the refusal is printed.
                         return page.substr(0, page.size() - 1);
                     }(),
                     "the downloaded page is refused: " + MISMATCH},
        // Cut before its end the page is not whole, which is never accepted and never said.
        DownloadCase{"truncated_inside_the_page",
                     [] {
                         const std::string page = publisher().sign(page_no(2));
                         return page.substr(0, page.size() / 2);
                     }(),
                     ""}),
    [](const ::testing::TestParamInfo<DownloadCase>& tp) { return std::string(tp.param.name); });

TEST_F(CheckedSupply, ACachedCopyThatFailsTheCheckIsNotOpened) {
    write_file(shipped(), publisher().sign(page_no(1)));
    // Its stamp 2 is newer than the shipped 1, so only the failed check keeps this copy from being
    // chosen.
    write_file(cached(), tampered(publisher().sign(page_no(2))));
    EXPECT_EQ(run(), shipped().string());
    EXPECT_EQ(out_.str(), cached().string() + " is not used: " + MISMATCH +
                              "\nupdate check skipped: offline\n");
}

TEST_F(CheckedSupply, ACachedCopyThatPassesIsOpened) {
    write_file(shipped(), publisher().sign(page_no(1)));
    write_file(cached(), publisher().sign(page_no(2)));
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(out_.str(), "update check skipped: offline\n");
}

TEST_F(CheckedSupply, ASignedCachedCopyAheadOfTheClockIsOpened) {
    write_file(shipped(), publisher().sign(page_no(1)));
    // Without a signature check a cached page stamped this far ahead is passed over; here the
    // valid signature lets its stamp count.
    write_file(cached(), publisher().sign(page_stamped("99991231T235959Z")));
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(out_.str(), "update check skipped: offline\n");
}

TEST_F(CheckedSupply, AShippedPageThatFailsTheCheckCountsAsMissing) {
    // Stamp 5 would beat the cached 2 if this page were still compared.
    write_file(shipped(), stranger().sign(page_no(5)));
    // An older cached copy of the publisher's is opened in its place.
    write_file(cached(), publisher().sign(page_no(2)));
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(out_.str(), shipped().string() + " is not used: " + MISMATCH +
                              "\nupdate check skipped: offline\n");
}

TEST_F(CheckedSupply, NoCopyThatPassesGivesNothingToOpen) {
    write_file(shipped(), page_no(5));
    // A shipped page that exists but fails gives an empty path, so the caller has nothing to open.
    // A shipped page that is absent gives its path instead, as the last test shows.
    EXPECT_EQ(run(), "");
    EXPECT_EQ(out_.str(), shipped().string() + " is not used: " + NO_SIGNATURE +
                              "\nupdate check skipped: offline\n");
}

TEST_F(CheckedSupply, ADownloadReplacesAShippedPageThatFailedTheCheck) {
    write_file(shipped(), page_no(5));
    const std::string published = publisher().sign(page_no(1));
    // The download's stamp 1 is lower than the refused page's 5 and is still accepted, because a
    // page that failed the check takes no part in the comparison.
    EXPECT_EQ(run(published), cached().string());
    EXPECT_EQ(read_file(cached()), published);
    EXPECT_EQ(out_.str(), shipped().string() + " is not used: " + NO_SIGNATURE + "\n");
}

TEST_F(CheckedSupply, AMissingShippedPageIsLeftForTheCallerToReport) {
    // Nothing is on disk, yet the shipped path comes back and no line says it is not used, so the
    // caller can name the missing file.
    EXPECT_EQ(run(), shipped().string());
    EXPECT_EQ(out_.str(), "update check skipped: offline\n");
}

}  // namespace
}  // namespace parchway

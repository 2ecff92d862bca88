// The publishing server and the disk failing in every way we know of, each run in a process of
// its own: the cached page stays byte for byte as it was or is replaced whole, and the run prints
// at most the one skip line.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "page/stamp.hpp"
#include "publish_server.hpp"
#include "tests/page/page_files.hpp"
#include "tests/support/child_process.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;
using fakes::PublishRoute;
using fakes::PublishServer;
using testing::Child;
using testing::Outcome;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A page of real size (the shipped one is about 220 kB), so that a write can stop half-way.
std::string big_page(const std::string& stamp) {
    std::string filler;
    for (int i = 0; filler.size() < 220'000; ++i)
        filler += "<p>line " + std::to_string(i) + " of the book reader</p>\n";
    return "<!doctype html>\n<html>\n<head>\n<script>\nconst BUILD_ID = '" + stamp +
           "';\n</script>\n</head>\n<body>\n" + filler + "</body>\n</html>\n";
}

// The temporary files an update left in the cache folder, by name.
std::vector<std::string> temporaries_in(const fs::path& cache) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cache, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("parchway.html.new")) names.push_back(name);
    }
    return names;
}

// Paths of one start: the shipped page, the cache folder and its page.
struct Start {
    TempDir dir;
    fs::path shipped = dir.path() / "data" / "parchway.html";
    fs::path cache = dir.path() / "cache" / "Parchway";
    fs::path cached = cache / "parchway.html";
    std::string shipped_text = big_page("20260101T000000Z");
    std::string cached_text = big_page("20260601T000000Z");

    Start() {
        write_file(shipped, shipped_text);
        write_file(cached, cached_text);
    }

    Outcome run(const std::string& url, const std::vector<std::string>& options = {}) const {
        return testing::run(command(url, options));
    }

    // Starts one child per address at the same moment and waits for all of them.
    std::vector<Outcome> race(const std::vector<std::string>& urls) const {
        std::vector<std::unique_ptr<Child>> children;
        for (const auto& url : urls) children.push_back(std::make_unique<Child>(command(url, {})));
        std::vector<Outcome> runs;
        for (const auto& child : children) runs.push_back(child->wait());
        return runs;
    }

private:
    testing::Command command(const std::string& url,
                             const std::vector<std::string>& options) const {
        std::vector<std::string> args{shipped.string(), cache.string(), url};
        args.insert(args.end(), options.begin(), options.end());
        return {PAGE_UPDATE_CHILD, args};
    }
};

// At most one line, and that one the skip line.
void expect_at_most_the_skip_line(const Outcome& r, bool skipped) {
    if (!skipped) {
        EXPECT_EQ(r.out, "");
        return;
    }
    ASSERT_TRUE(r.out.starts_with("update check skipped: ")) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

struct PageFault {
    const char* name;
    // Sets up the server (and anything else) and gives the address to fetch.
    std::function<std::string(PublishServer& plain, PublishServer& tls, const Start& start)>
        arrange;
    std::vector<std::string> options;
    bool skipped;             // the one skip line is printed
    bool replaced;            // the cached page is replaced whole by the download
    std::string reason = {};  // part of the skip line's reason
};

TEST(PageFaults, EachLeavesTheCachedPageWholeAndPrintsAtMostOneLine) {
    TempDir keys;
    const auto tls_files = fakes::make_throwaway_certificate(keys.path());
    PublishServer plain;
    PublishServer secure(tls_files);
    const std::string newer = big_page("20260901T000000Z");
    const std::string ca = tls_files.certificate.string();

    const std::vector<PageFault> faults = {
        {"time-out",
         [](PublishServer& s, PublishServer&, const Start&) {
             PublishRoute r;
             r.mode = PublishRoute::Mode::silent;
             s.route("/silent", r);
             return s.url("/silent");
         },
         {},
         true,
         false,
         "no data from"},
        {"one byte every 3 s is accepted",
         [](PublishServer& s, PublishServer&, const Start&) {
             // The page at once, then its last three bytes one at a time, 3 s apart: each wait
             // stays under the 4 s limit, so the slow transfer is let finish.
             PublishRoute r = fakes::page_route(big_page("20260902T000000Z"));
             r.mode = PublishRoute::Mode::slow;
             r.lead = r.body.size() - 3;
             r.piece = 1;
             r.gap = 3s;
             s.route("/trickle", r);
             return s.url("/trickle");
         },
         {},
         false,
         true},
        {"one byte every 3.5 s, beyond the whole bound",
         [](PublishServer& s, PublishServer&, const Start&) {
             // Each wait stays under the 4 s limit, but the whole would take minutes: the
             // update check ends at its whole bound (shortened here) like any failed one.
             PublishRoute r = fakes::page_route(big_page("20260904T000000Z"));
             r.mode = PublishRoute::Mode::slow;
             r.lead = r.body.size() - 40;
             r.piece = 1;
             r.gap = 3500ms;
             s.route("/crawl", r);
             return s.url("/crawl");
         },
         {"--whole-limit", "5000"},
         true,
         false,
         "took longer than 5 s to arrive"},
        {"redirect loop",
         [](PublishServer& s, PublishServer&, const Start&) {
             s.route("/loop", fakes::redirect_route(302, s.url("/loop")));
             return s.url("/loop");
         },
         {},
         true,
         false,
         "edirect"},
        {"untrusted certificate",
         [&newer](PublishServer&, PublishServer& t, const Start&) {
             t.route("/page", fakes::page_route(newer));
             return t.url("/page");  // the system's authorities do not know the throwaway one
         },
         {},
         true,
         false,
         "certificate"},
        {"status 500",
         [&newer](PublishServer& s, PublishServer&, const Start&) {
             PublishRoute r = fakes::page_route(newer);
             r.status = 500;
             s.route("/broken", r);
             return s.url("/broken");
         },
         {},
         true,
         false,
         "500"},
        {"body beyond the cap",
         [](PublishServer& s, PublishServer&, const Start&) {
             std::string huge = big_page("20260903T000000Z");
             huge.insert(huge.size() - 8, std::string(33u << 20, ' '));
             s.route("/huge", fakes::page_route(huge));
             return s.url("/huge");
         },
         {},
         true,
         false,
         "is larger than 33554432 bytes"},
        {"full disk",
         [&newer](PublishServer& s, PublishServer&, const Start&) {
             s.route("/page", fakes::page_route(newer));
             return s.url("/page");
         },
         {"--file-limit", "65536"},
         true,
         false,
         "File too large"},
        {"trusted certificate, as a control",
         [&newer](PublishServer&, PublishServer& t, const Start&) {
             t.route("/page", fakes::page_route(newer));
             return t.url("/page");
         },
         {"--ca", ca},
         false,
         true},
    };
    const auto overall = Clock::now();
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        const Start start;
        const std::string url = f.arrange(plain, secure, start);
        const Outcome r = start.run(url, f.options);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_LT(r.took, 20s);
        expect_at_most_the_skip_line(r, f.skipped);
        EXPECT_NE(r.out.find(f.reason), std::string::npos) << r.out;
        const std::string now = read_file(start.cached);
        if (f.replaced) {
            EXPECT_TRUE(build_id_of(start.cached).starts_with("202609"))
                << build_id_of(start.cached);
            EXPECT_TRUE(now.ends_with("</html>\n"));
            EXPECT_EQ(r.err, "chosen: " + start.cached.string() + "\n");
        } else {
            EXPECT_TRUE(now == start.cached_text) << "the cached page changed";
            EXPECT_EQ(r.err, "chosen: " + start.cached.string() +
                                 "\n");  // still newer than the shipped page
        }
        // A failed write takes its temporary file with it, and a finished one was renamed.
        EXPECT_EQ(temporaries_in(start.cache), std::vector<std::string>{});
    }
    EXPECT_LT(Clock::now() - overall, 60s);
}

TEST(PageFaults, AReadOnlyCacheFolderKeepsTheCachedPage) {
    PublishServer server;
    server.route("/page", fakes::page_route(big_page("20260901T000000Z")));
    const Start start;
    const Outcome r = start.run(server.url("/page"), {"--read-only-cache"});
    if (r.exit_status == 77) GTEST_SKIP() << "no private read-only mount here";
    ASSERT_EQ(r.exit_status, 0) << r.err;
    expect_at_most_the_skip_line(r, true);
    EXPECT_NE(r.out.find("parchway.html.new"), std::string::npos) << r.out;
    EXPECT_TRUE(read_file(start.cached) == start.cached_text);
    EXPECT_EQ(temporaries_in(start.cache), std::vector<std::string>{});
}

TEST(PageFaults, ACacheFolderThatCannotBeMadeKeepsTheShippedPage) {
    // Root may write anywhere, but not below a regular file.
    PublishServer server;
    server.route("/page", fakes::page_route(big_page("20260901T000000Z")));
    Start start;
    fs::remove_all(start.cache);
    write_file(start.cache.parent_path() / "file", "not a folder");
    start.cache = start.cache.parent_path() / "file" / "Parchway";
    const Outcome r = start.run(server.url("/page"));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    expect_at_most_the_skip_line(r, true);
    EXPECT_NE(r.out.find("cannot create folder"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "chosen: " + start.shipped.string() + "\n");
    EXPECT_EQ(read_file(start.cache.parent_path()), "not a folder");
}

TEST(PageFaults, KilledWhileTheTemporaryFileIsHalfWrittenThenTheNextStartRecovers) {
    PublishServer server;
    const std::string newer = big_page("20260901T000000Z");
    server.route("/page", fakes::page_route(newer));
    const Start start;

    // The first start dies by SIGKILL with 64 KiB of its temporary file on disk.
    const Outcome killed =
        start.run(server.url("/page"), {"--file-limit", "65536", "--killed-at-limit"});
    EXPECT_EQ(killed.signal, 9) << describe(killed);
    EXPECT_EQ(killed.out, "");
    const std::vector<std::string> left = temporaries_in(start.cache);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("parchway.html.new-")) << left[0];
    EXPECT_EQ(fs::file_size(start.cache / left[0]), 65536u);
    EXPECT_TRUE(read_file(start.cached) == start.cached_text) << "the cached page changed";

    // A start without the network opens the old cached page and ignores the half file.
    const Outcome offline =
        start.run("http://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/page");
    ASSERT_EQ(offline.exit_status, 0) << offline.err;
    expect_at_most_the_skip_line(offline, true);
    EXPECT_EQ(offline.err, "chosen: " + start.cached.string() + "\n");
    EXPECT_TRUE(read_file(start.cached) == start.cached_text);

    // The next start with the network writes a file of its own and puts it in place whole; the
    // killed start's half file is never read.
    const Outcome again = start.run(server.url("/page"));
    ASSERT_EQ(again.exit_status, 0) << again.err;
    expect_at_most_the_skip_line(again, false);
    EXPECT_TRUE(read_file(start.cached) == newer);
    EXPECT_EQ(temporaries_in(start.cache), left);
    EXPECT_EQ(build_id_of(start.cached), "20260901T000000Z");
}

// A page of many megabytes, different in every line and in length from the other racer's, so
// that a file written by both is never equal to either page, and each write takes long enough for
// the two to overlap.
std::string racing_page(const std::string& stamp, char racer, std::size_t size) {
    std::string filler;
    filler.reserve(size);
    for (int i = 0; filler.size() < size; ++i)
        filler += "<p>racer " + std::string(1, racer) + ", line " + std::to_string(i) + "</p>\n";
    return "<!doctype html>\n<html>\n<head>\n<script>\nconst BUILD_ID = '" + stamp +
           "';\n</script>\n</head>\n<body>\n" + filler + "</body>\n</html>\n";
}

TEST(PageFaults, TwoStartsAtOnceLeaveOneOfTheTwoPagesWhole) {
    const std::string page_a = racing_page("20260901T000000Z", 'a', 24u << 20);
    const std::string page_b = racing_page("20260902T000000Z", 'b', 23u << 20);
    PublishServer server;
    // A shared temporary file goes wrong only when the writes meet; a few rounds make sure they
    // did.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // All but the last byte at once, the last byte to both at the same moment: the two
        // downloads end together, and the two starts write their pages at the same time.
        const auto together = Clock::now() + 1500ms;
        for (const auto& [path, page] : {std::pair{"/a", &page_a}, std::pair{"/b", &page_b}}) {
            PublishRoute r = fakes::page_route(*page);
            r.mode = PublishRoute::Mode::slow;
            r.lead = page->size() - 1;
            r.not_before = together;
            server.route(path, r);
        }
        const Start start;
        const std::vector<Outcome> runs = start.race({server.url("/a"), server.url("/b")});
        for (const Outcome& r : runs) {
            EXPECT_EQ(r.exit_status, 0) << r.err;
            expect_at_most_the_skip_line(r, false);
            EXPECT_EQ(r.err, "chosen: " + start.cached.string() + "\n");
        }
        const std::string now = read_file(start.cached);
        EXPECT_TRUE(now == page_a || now == page_b)
            << "the cached page is neither page whole: " << now.size() << " bytes, stamp "
            << build_id_of(start.cached);
        EXPECT_EQ(temporaries_in(start.cache), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace parchway

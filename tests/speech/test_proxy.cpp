// Choosing the proxy from the environment as curl does, reading proxy addresses and no_proxy
// lists, and name lookups that must not outlast their bound.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "speech/name_lookup.hpp"
#include "speech/proxy.hpp"

namespace parchway {
namespace {

using namespace std::chrono_literals;

TEST(ProxyChoice, FollowsCurlsVariablesInCurlsOrder) {
    struct Case {
        const char* name;
        ProxyEnvironment environment;
        bool tls;
        std::string host;
        std::string proxy;  // where(); empty: none
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, true, "speech.example.com", ""},
        {"https_proxy", {{"https_proxy", "http://p1:3128"}}, true, "speech.example.com", "p1:3128"},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "p2:8080"}}, true, "speech.example.com", "p2:8080"},
        {"lower case first",
         {{"https_proxy", "p1:1"}, {"HTTPS_PROXY", "p2:2"}},
         true,
         "s.example",
         "p1:1"},
        {"all_proxy after",
         {{"all_proxy", "p3:3"}, {"https_proxy", "p1:1"}},
         true,
         "s.example",
         "p1:1"},
        {"all_proxy alone", {{"all_proxy", "p3:3"}}, true, "s.example", "p3:3"},
        {"ALL_PROXY alone", {{"ALL_PROXY", "p4"}}, true, "s.example", "p4:1080"},
        {"http_proxy is not for TLS", {{"http_proxy", "p5:5"}}, true, "s.example", ""},
        {"plain takes http_proxy",
         {{"http_proxy", "p5:5"}, {"https_proxy", "p1:1"}},
         false,
         "s.example",
         "p5:5"},
        {"blank value counts as unset",
         {{"https_proxy", "  "}, {"all_proxy", "p3:3"}},
         true,
         "s.example",
         "p3:3"},
        {"no_proxy names the host",
         {{"https_proxy", "p1:1"}, {"no_proxy", "example.com"}},
         true,
         "s.example.com",
         ""},
        {"NO_PROXY too", {{"https_proxy", "p1:1"}, {"NO_PROXY", "*"}}, true, "s.example.com", ""},
        {"lower-case no_proxy wins",
         {{"https_proxy", "p1:1"}, {"no_proxy", "other.org"}, {"NO_PROXY", "*"}},
         true,
         "s.example.com",
         "p1:1"},
        {"no_proxy for another host",
         {{"https_proxy", "p1:1"}, {"no_proxy", "other.org,.internal"}},
         true,
         "s.example.com",
         "p1:1"},
    };
    for (const auto& c : cases) {
        const auto proxy = proxy_for(c.environment, c.tls, c.host);
        EXPECT_EQ(proxy ? proxy->where() : "", c.proxy) << c.name;
    }
    // A proxy the client cannot use is a failure, not a quiet way around it.
    EXPECT_THROW(proxy_for({{"https_proxy", "socks5://p:1080"}}, true, "s.example"),
                 std::invalid_argument);
    EXPECT_FALSE(proxy_for({{"https_proxy", "socks5://p:1080"}, {"no_proxy", "s.example"}}, true,
                           "s.example"));
}

TEST(ProxyAddress, ReadsHostPortAndCredentials) {
    struct Case {
        std::string url;
        std::string where;
        std::optional<std::string> user;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"http://proxy.example:3128", "proxy.example:3128", std::nullopt, ""},
        {"HTTP://proxy.example:3128/", "proxy.example:3128", std::nullopt, ""},
        {"proxy.example", "proxy.example:1080", std::nullopt, ""},
        {" 10.0.0.1:8080 ", "10.0.0.1:8080", std::nullopt, ""},
        {"http://[::1]:3128", "[::1]:3128", std::nullopt, ""},
        {"http://[2001:db8::7]", "[2001:db8::7]:1080", std::nullopt, ""},
        {"http://alice:s%40cret%3A1@proxy.example:3128", "proxy.example:3128", "alice", "s@cret:1"},
        {"http://bob@proxy.example:8080/path?x", "proxy.example:8080", "bob", ""},
        {"http://a%20b:@p:1", "p:1", "a b", ""},
    };
    for (const auto& c : cases) {
        const HttpProxy proxy = parse_http_proxy(c.url);
        EXPECT_EQ(proxy.where(), c.where) << c.url;
        EXPECT_EQ(proxy.user, c.user) << c.url;
        EXPECT_EQ(proxy.password, c.password) << c.url;
    }
    struct Bad {
        std::string url;
        const char* reason;
    };
    const std::vector<Bad> refused = {
        {"socks5://p:1080", "socks5:// proxy; speech goes only through http:// proxies"},
        {"https://p:443", "https:// proxy"},
        {"http://p:0", "no valid port"},
        {"http://p:65536", "no valid port"},
        {"http://p:80x", "no valid port"},
        {"http://", "cannot be read"},
        {"http://[::1", "cannot be read"},
        {"http://[1.2.3.4]:1", "cannot be read"},
        {"http://pro xy:1", "cannot be read"},
    };
    for (const auto& c : refused) {
        try {
            parse_http_proxy(c.url);
            ADD_FAILURE() << "accepted " << c.url;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.url << " gave " << e.what();
        }
    }
    // Failures show where the proxy is, never its password.
    try {
        parse_http_proxy("socks5://alice:secret@p:1080");
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
}

TEST(NoProxy, NamesHostsAsCurlDoes) {
    struct Case {
        std::string list;
        std::string host;
        bool bypass;
    };
    const std::vector<Case> cases = {
        {"*", "speech.platform.bing.com", true},
        {"bing.com", "speech.platform.bing.com", true},
        {".bing.com", "speech.platform.bing.com", true},
        {"bing.com", "bing.com", true},
        {".bing.com", "bing.com", true},
        {"BING.com", "Speech.Platform.Bing.COM", true},
        {"bing.com.", "speech.platform.bing.com", true},
        {"bing.com", "speech.platform.bing.com.", true},
        {"ing.com", "speech.platform.bing.com", false},
        {"notbing.com", "bing.com", false},
        {"speech.platform.bing.com.evil", "speech.platform.bing.com", false},
        {"localhost, bing.com:443", "speech.platform.bing.com", true},  // the port is ignored
        {"a.org b.org\tbing.com", "speech.platform.bing.com", true},    // white space separates too
        {",,, ,", "speech.platform.bing.com", false},
        {"", "speech.platform.bing.com", false},
        {"*.bing.com", "speech.platform.bing.com", false},  // no wildcards but the lone "*"
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1:8080", "127.0.0.1", true},
        {"127.0.0.0/8", "127.0.0.1", true},
        {"10.0.0.0/8", "127.0.0.1", false},
        {"0.0.1", "127.0.0.1", false},  // no name-style suffix match for addresses
        {"127.0.0.1", "127.0.0.10", false},
        {"::1", "::1", true},
        {"[::1]:443", "[::1]", true},
        {"2001:db8::/32", "2001:db8:1::5", true},
        {"2001:db8::/32", "2001:db9::5", false},
        {"127.0.0.1/33", "127.0.0.1", false},
        {"127.0.0.1/x", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(no_proxy_names(c.list, c.host), c.bypass) << c.list << " / " << c.host;
}

// A lookup that does not answer until released: what a dead DNS server looks like to a caller.
struct HangingLookup {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> changed = std::make_shared<std::condition_variable>();
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);

    NameLookup lookup() const {
        // Only shared state is captured: the lookup may outlive the test's own objects.
        return
            [m = mutex, c = changed, r = released, a = asked](const std::string&, std::uint16_t) {
                ++*a;
                std::unique_lock lock(*m);
                c->wait_for(lock, std::chrono::seconds(30), [&] { return *r; });
                return std::vector<std::string>{"127.0.0.1"};
            };
    }
    void release() const {
        std::lock_guard lock(*mutex);
        *released = true;
        changed->notify_all();
    }
};

void wait_for_no_abandoned_lookups() {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (abandoned_lookups() > 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(abandoned_lookups(), 0);
}

TEST(NameLookupBound, AHangingLookupIsLeftBehindAndTheCallerGoesOnWithinItsBound) {
    HangingLookup hanging;
    const auto start = std::chrono::steady_clock::now();
    try {
        look_up_within(hanging.lookup(), "the speech service", "speech.test", 443, 300ms);
        ADD_FAILURE() << "a hanging lookup answered";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "looking up the speech service speech.test: no answer within 300 ms");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(abandoned_lookups(), 1);

    // Only so many are left behind at once; the next fails at once instead of adding one more.
    for (int i = 1; i < MAX_ABANDONED_LOOKUPS; ++i)
        EXPECT_THROW(look_up_within(hanging.lookup(), "the proxy", "proxy.test", 3128, 1ms),
                     std::runtime_error);
    EXPECT_EQ(abandoned_lookups(), MAX_ABANDONED_LOOKUPS);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (*hanging.asked < MAX_ABANDONED_LOOKUPS && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    const int asked = *hanging.asked;
    EXPECT_EQ(asked, MAX_ABANDONED_LOOKUPS);
    try {
        look_up_within(hanging.lookup(), "the proxy", "proxy.test", 3128, 10s);
        ADD_FAILURE() << "no limit on lookups left behind";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("earlier lookups have not answered yet"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(*hanging.asked, asked);

    hanging.release();
    wait_for_no_abandoned_lookups();
    EXPECT_EQ(look_up_within(hanging.lookup(), "the proxy", "proxy.test", 3128, 10s),
              std::vector<std::string>{"127.0.0.1"});
}

TEST(NameLookupBound, AddressesNeedNoLookupAndFailuresNameTheHost) {
    const NameLookup never = [](const std::string&, std::uint16_t) -> std::vector<std::string> {
        throw std::runtime_error("asked");
    };
    EXPECT_EQ(look_up_within(never, "the speech service", "192.0.2.7", 443, 1ms),
              std::vector<std::string>{"192.0.2.7"});
    EXPECT_EQ(look_up_within(never, "the speech service", "::1", 443, 1ms),
              std::vector<std::string>{"::1"});
    try {
        look_up_within(never, "the speech service", "speech.test", 443, 5s);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot find the speech service speech.test: asked");
    }
    const NameLookup empty = [](const std::string&, std::uint16_t) {
        return std::vector<std::string>{};
    };
    EXPECT_THROW(look_up_within(empty, "the speech service", "speech.test", 443, 5s),
                 std::runtime_error);
    // The system's resolver answers for a name every system knows.
    EXPECT_FALSE(
        look_up_within(system_name_lookup, "the speech service", "localhost", 443, 10s).empty());
}

}  // namespace
}  // namespace parchway

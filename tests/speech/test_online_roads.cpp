// The roads to the service, against the local fakes: through an HTTP proxy's tunnel or around it,
// with name lookups that end within the connect bound, under the identity the page's client line
// gives, and with text that the service's XML parser accepts.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "speech/api.hpp"
#include "speech/online_client.hpp"
#include "tests/fakes/connect_proxy.hpp"
#include "tests/fakes/fake_speech_service.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway {
namespace {

using testing::FakeConnectProxy;
using testing::FakeSpeechService;
using testing::ProxyBehaviour;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Bounds quick_bounds() {
    Bounds b;
    b.connect = 2s;
    b.wait = 1500ms;
    b.exchange = 4s;
    b.voice_fetch = 4s;
    return b;
}

// No proxy, whatever the environment of the test run says.
ClientOptions direct() {
    ClientOptions options;
    options.proxy_environment = ProxyEnvironment{};
    return options;
}

ClientOptions with_proxy(ProxyEnvironment environment) {
    ClientOptions options;
    options.proxy_environment = std::move(environment);
    return options;
}

Api api_for(const Endpoints& where, ClientOptions options, Bounds bounds = quick_bounds()) {
    return Api(make_online_speech_service(where, bounds, std::move(options)));
}

std::string error_of(const Json& result) {
    return result.contains("error") ? result["error"].get<std::string>() : std::string();
}

Json expected_marks(const std::string& text) {
    Json marks = Json::array();
    for (const auto& w : FakeSpeechService::words_for(text))
        marks.push_back({{"t", w.offset / 10'000}, {"d", w.duration / 10'000}, {"w", w.text}});
    return marks;
}

TEST(OnlineRoads, SentencesAndTheVoiceListGoThroughTheProxysTunnel) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS inside the tunnel" : "plain");
        FakeSpeechService fake(tls);
        FakeConnectProxy proxy;
        Api api = api_for(fake.endpoints(),
                          with_proxy({{tls ? "https_proxy" : "http_proxy", proxy.url()}}));
        const std::string text = "Through the proxy we go";
        const Json spoken = api.speak(text, nullptr, nullptr);
        ASSERT_EQ(error_of(spoken), "");
        EXPECT_EQ(spoken["marks"], expected_marks(text));
        const Json voices = api.list_voices();
        ASSERT_EQ(error_of(voices), "");
        EXPECT_EQ(voices["voices"].size(), FakeSpeechService::voice_records().size());

        const std::string target = "127.0.0.1:" + std::to_string(fake.port());
        EXPECT_EQ(proxy.targets(), (std::vector<std::string>{target, target}));
        EXPECT_EQ(proxy.tunnels(), 2);
        EXPECT_EQ(fake.exchanges(), 1);
        EXPECT_EQ(fake.voice_list_requests(), 1);
        EXPECT_EQ(proxy.last_authorization(), std::nullopt);
    }
}

TEST(OnlineRoads, CredentialsInTheProxyAddressGoAlongAsBasicAuthorization) {
    FakeSpeechService fake;
    FakeConnectProxy proxy;
    proxy.require_authorization("Basic YWxpY2U6c0BjcmV0");  // alice:s@cret
    const std::string with_credentials =
        "http://alice:s%40cret@127.0.0.1:" + std::to_string(proxy.port());
    Api api = api_for(fake.endpoints(), with_proxy({{"HTTPS_PROXY", with_credentials}}));
    EXPECT_EQ(error_of(api.speak("Let me through", nullptr, nullptr)), "");
    EXPECT_EQ(error_of(api.list_voices()), "");
    EXPECT_EQ(proxy.tunnels(), 2);

    Api without = api_for(fake.endpoints(), with_proxy({{"https_proxy", proxy.url()}}));
    const std::string refused = error_of(without.speak("Let me through", nullptr, nullptr));
    EXPECT_NE(refused.find("proxy refused: HTTP 407 Proxy Authentication Required"),
              std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("s@cret"), std::string::npos);
    EXPECT_NE(error_of(without.list_voices()).find("proxy refused: HTTP 407"), std::string::npos);
}

TEST(OnlineRoads, NoProxyGoesAroundTheProxy) {
    for (const ProxyEnvironment& around :
         std::vector<ProxyEnvironment>{{{"no_proxy", "localhost,127.0.0.0/8"}},
                                       {{"NO_PROXY", "*"}},
                                       {{"no_proxy", "127.0.0.1:1"}}}) {
        FakeSpeechService fake;
        FakeConnectProxy proxy;
        ProxyEnvironment environment = around;
        environment["https_proxy"] = proxy.url();
        Api api = api_for(fake.endpoints(), with_proxy(environment));
        EXPECT_EQ(error_of(api.speak("Straight there", nullptr, nullptr)), "");
        EXPECT_EQ(error_of(api.list_voices()), "");
        EXPECT_EQ(proxy.requests(), 0);
        EXPECT_EQ(fake.exchanges(), 1);
    }
}

TEST(OnlineRoads, AProxyThatRefusesHangsIsGoneOrCannotBeUsedFailsBothRoadsNamingItWithinTheBound) {
    struct Case {
        const char* name;
        ProxyBehaviour behaviour;
        unsigned status;
        std::string url;  // empty: the fake proxy's
        std::string speak_error, voices_error;
    };
    std::string gone;
    {
        FakeConnectProxy soon_gone;
        gone = soon_gone.url();
    }
    const std::vector<Case> cases = {
        {"407", ProxyBehaviour::refuse, 407, "",
         "proxy refused: HTTP 407 Proxy Authentication Required (the proxy at 127.0.0.1:",
         "voice list: proxy refused: HTTP 407 (the proxy at 127.0.0.1:"},
        {"403", ProxyBehaviour::refuse, 403, "", "proxy refused: HTTP 403",
         "proxy refused: HTTP 403"},
        {"hangs", ProxyBehaviour::hang, 0, "",
         "waiting for the tunnel to the speech service: no answer from the proxy at 127.0.0.1:",
         "voice list request failed"},
        {"gone", ProxyBehaviour::tunnel, 0, gone,
         "cannot connect to the proxy at 127.0.0.1:", "voice list request failed"},
        {"socks", ProxyBehaviour::tunnel, 0, "socks5://127.0.0.1:1080",
         "speech goes only through http:// proxies", "speech goes only through http:// proxies"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpeechService fake;
        FakeConnectProxy proxy;
        proxy.set_behaviour(c.behaviour);
        if (c.status) proxy.set_refusal_status(c.status);
        Api api = api_for(fake.endpoints(),
                          with_proxy({{"https_proxy", c.url.empty() ? proxy.url() : c.url}}));
        auto start = Clock::now();
        const Json spoken = api.speak("Anyone there", nullptr, nullptr);
        EXPECT_LT(Clock::now() - start, 8s);
        EXPECT_NE(error_of(spoken).find(c.speak_error), std::string::npos) << error_of(spoken);
        EXPECT_EQ(spoken["audio"], "");
        start = Clock::now();
        const Json voices = api.list_voices();
        EXPECT_LT(Clock::now() - start, 8s);
        EXPECT_NE(error_of(voices).find(c.voices_error), std::string::npos) << error_of(voices);
        EXPECT_EQ(fake.exchanges(), 0);
        EXPECT_EQ(fake.voice_list_requests(), 0);
    }
}

// A lookup that does not answer until released: what a dead DNS server looks like to a caller.
// It captures only shared state, since it may outlive the test's own objects.
struct HangingLookup {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> changed = std::make_shared<std::condition_variable>();
    std::shared_ptr<bool> released = std::make_shared<bool>(false);

    NameLookup lookup() const {
        return [m = mutex, c = changed, r = released](const std::string& host, std::uint16_t) {
            std::unique_lock lock(*m);
            c->wait_for(lock, std::chrono::seconds(30), [&] { return *r; });
            if (host != "speech.test") throw std::runtime_error("unknown host");
            return std::vector<std::string>{"127.0.0.1"};
        };
    }
    void release() const {
        std::lock_guard lock(*mutex);
        *released = true;
        changed->notify_all();
    }
};

TEST(OnlineRoads, AHangingNameLookupEndsTheCallWithinTheConnectBound) {
    FakeSpeechService fake(/*tls=*/false);
    Endpoints named = fake.endpoints();
    named.host = "speech.test";
    Bounds bounds = quick_bounds();
    bounds.connect = 1s;
    HangingLookup hanging;

    struct Case {
        const char* name;
        ClientOptions options;
        std::string error;
    };
    ClientOptions direct_options = direct();
    direct_options.name_lookup = hanging.lookup();
    ClientOptions proxied = with_proxy({{"http_proxy", "http://proxy.test:3128"}});
    proxied.name_lookup = hanging.lookup();
    const std::vector<Case> cases = {
        {"the service's name", direct_options,
         "looking up the speech service speech.test: no answer within 1 s"},
        {"the proxy's name", proxied, "looking up the proxy proxy.test: no answer within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Api api = api_for(named, c.options, bounds);
        auto start = Clock::now();
        EXPECT_EQ(error_of(api.speak("Hello", nullptr, nullptr)), c.error);
        EXPECT_LT(Clock::now() - start, 3s);
        start = Clock::now();
        EXPECT_EQ(error_of(api.list_voices()), c.error);
        EXPECT_LT(Clock::now() - start, 3s);
    }
    EXPECT_EQ(fake.handshakes() + fake.voice_list_requests(), 0);

    // Once the lookup answers, both roads use its addresses.
    hanging.release();
    Api api = api_for(named, direct_options, bounds);
    EXPECT_EQ(error_of(api.speak("Hello", nullptr, nullptr)), "");
    EXPECT_EQ(error_of(api.list_voices()), "");
    EXPECT_EQ(fake.last_handshake_headers().at("Host"),
              "speech.test:" + std::to_string(fake.port()));
    const auto give_up = Clock::now() + 10s;
    while (abandoned_lookups() > 0 && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(abandoned_lookups(), 0);
}

const std::string RENEWED_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/150.0.0.0 "
    "Safari/537.36 Edg/150.0.0.0";

// The service stops taking the built-in browser version; the publishing server's next page
// carries a newer one in its client line, and speech works again with it.
TEST(OnlineRoads, ThePagesClientLineRenewsTheIdentityTheServiceChecks) {
    FakeSpeechService fake;
    fake.set_oldest_edge_major(150);
    testing::TempDir dir;
    const std::string head =
        "<!DOCTYPE html>\n<html>\n<head>\n<script>const BUILD_ID = '20990101T000000Z';\n";
    testing::write_file(dir.path() / "old.html", head + "</script>\n</head>\n");
    testing::write_file(dir.path() / "new.html", head + "const SPEECH_CLIENT = '150.0.3700.12|" +
                                                     RENEWED_AGENT + "';</script>\n</head>\n");
    std::ostringstream log;

    ClientOptions old_page = direct();
    old_page.identity = speech_client_of(dir.path() / "old.html", log);
    EXPECT_EQ(old_page.identity, builtin_client_identity());
    Api stale = api_for(fake.endpoints(), old_page);
    const std::string advice =
        "Parchway's speech client may be out of date, or this computer's clock is wrong.";
    EXPECT_EQ(error_of(stale.speak("Hello", nullptr, nullptr)),
              "the speech service refused the connection: HTTP 403 Forbidden. " + advice);
    const std::string voices_error = error_of(stale.list_voices());
    EXPECT_NE(voices_error.find("403 Forbidden. " + advice), std::string::npos) << voices_error;

    ClientOptions new_page = direct();
    new_page.identity = speech_client_of(dir.path() / "new.html", log);
    Api renewed = api_for(fake.endpoints(), new_page);
    EXPECT_EQ(error_of(renewed.speak("Hello", nullptr, nullptr)), "");
    EXPECT_EQ(fake.last_handshake_headers().at("User-Agent"), RENEWED_AGENT);
    EXPECT_NE(fake.last_handshake_target().find("&Sec-MS-GEC-Version=1-150.0.3700.12&"),
              std::string::npos)
        << fake.last_handshake_target();
    EXPECT_EQ(error_of(renewed.list_voices()), "");
    EXPECT_EQ(log.str(), "");
}

// What XML has no character for, and bytes that are no UTF-8, would make the service's parser
// refuse the whole sentence (the strict fake closes with 1007 as the service does).
TEST(OnlineRoads, TextTheServicesParserWouldRefuseIsSpokenWithSpacesInstead) {
    FakeSpeechService fake(/*tls=*/false);
    Api api = api_for(fake.endpoints(), direct());
    const std::string text =
        "One\xEF\xBF\xBE"
        "two \xFF"
        "three\x01 four\xEF\xBF\xBF";
    const Json result = api.speak(text, nullptr, nullptr);
    ASSERT_EQ(error_of(result), "");
    EXPECT_EQ(result["marks"], expected_marks("One two  three  four "));
    const auto ssml = fake.ssml_received();
    ASSERT_EQ(ssml.size(), 1u);
    EXPECT_NE(ssml[0].find("'+0%'>One two  three  four </prosody>"), std::string::npos) << ssml[0];
}

}  // namespace
}  // namespace parchway

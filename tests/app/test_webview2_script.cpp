// The WebView2 window's document-start script, run in Node.js with a stand-in for the engine's
// window.chrome.webview: no WebView2 runs on the build machines, and the stand-in engine under
// Wine runs no script, so this is where the script itself meets a caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/bridge_script.hpp"
#include "base/json.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the script in worlds made to order and prints what each one saw, as JSON.
constexpr const char* HARNESS = R"JS(
const script = require('fs').readFileSync(process.argv[2], 'utf8');
function world({ top = true, origin = 'https://parchway.example', webview = true } = {}) {
  const document = new EventTarget();
  const posted = [];
  const host = new EventTarget();
  const window = { location: { origin } };
  window.top = top ? window : {};
  if (webview)
    window.chrome = { webview: { postMessage: (m) => posted.push(m),
                                 addEventListener: (t, f) => host.addEventListener(t, f) } };
  new Function('window', 'document', 'location', script)(window, document, window.location);
  const answer = (data) => { const e = new Event('message'); e.data = data; host.dispatchEvent(e); };
  return { window, document, posted, answer };
}
(async () => {
  const out = {};
  const app = world();
  out.bridge = typeof app.window.parchway;
  const echoed = app.window.parchway.call('echo', 'β', undefined);
  const failed = app.window.parchway.call('fail');
  // A forged call without an id, and a message that is not text, go nowhere.
  app.document.dispatchEvent(new CustomEvent('parchway-bridge-call', { detail: 'no id' }));
  app.answer({ not: 'text' });
  out.posted = [...app.posted];
  app.answer('1r{"said":"β","empty":null}');
  app.answer('2ethe host said no');
  // The window's word that it goes is an event of its own, and answers no call.
  let closing = 0;
  app.document.addEventListener('parchway-closing', () => ++closing);
  const waiting = app.window.parchway.call('echo');
  app.answer('closing');
  app.answer('3rnull');
  out.closing = closing;
  out.after_closing = await waiting;
  out.result = await echoed;
  out.error = await failed.then(() => 'resolved', (e) => e.message);
  out.frame = typeof world({ top: false }).window.parchway;
  out.other_origin = typeof world({ origin: 'https://evil.example' }).window.parchway;
  out.no_engine = typeof world({ webview: false }).window.parchway;
  console.log(JSON.stringify(out));
})().catch((e) => { console.log(JSON.stringify({ crashed: String(e && e.stack) })); });
)JS";

// The script and a harness are written as files and handed to Node.js, which builds several worlds
// and prints one JSON object. The expectations then read that object, so a fault in the script
// shows as a wrong or absent key.
TEST(WebView2Script, GivesTheAppsTopDocumentARoundTripAndNoOtherDocumentAnything) {
    const fs::path folder = fs::temp_directory_path() / "parchway-webview2-script";
    fs::create_directories(folder);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before Node.js opens it.
    std::ofstream(folder / "script.js")
        << parchway::webview2_document_script("https://parchway.example");
    std::ofstream(folder / "harness.js") << HARNESS;
    // The quotes keep a path with spaces in one argument. Standard error joins the pipe, so a
    // complaint from Node.js itself spoils the JSON and is shown by the failed parse.
    const std::string command = std::string("\"") + NODE_EXECUTABLE + "\" \"" +
                                (folder / "harness.js").string() + "\" \"" +
                                (folder / "script.js").string() + "\" 2>&1";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    // A count of zero means the end of the output or a read error. At the end Node.js has long
    // since read both files, so the folder can go.
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, n);
    fs::remove_all(folder);

    // With exceptions turned off, bad input gives a discarded value, which the next line reports
    // along with the raw output.
    const auto seen = parchway::Json::parse(output, nullptr, false);
    ASSERT_FALSE(seen.is_discarded()) << output;
    // The streamed part is evaluated only on failure, when the key is known to exist.
    ASSERT_FALSE(seen.contains("crashed")) << seen["crashed"];
    EXPECT_EQ(seen["bridge"], "object");
    // Ids count from 1 and stand before the colon. The undefined argument arrives as null, and
    // neither the call without an id nor the message that is not text has added an entry.
    EXPECT_EQ(seen["posted"],
              parchway::Json::parse(R"(["1:{\"name\":\"echo\",\"args\":[\"β\",null]}",)"
                                    R"("2:{\"name\":\"fail\",\"args\":[]}"])"));
    // The answer "1r{...}" splits into id 1, the letter r for a result, and the JSON that the
    // promise resolves to.
    EXPECT_EQ(seen["result"], parchway::Json::parse(R"({"said":"β","empty":null})"));
    // In "2ethe host said no" the letter e rejects call 2, and the rest becomes the error's
    // message.
    EXPECT_EQ(seen["error"], "the host said no");
    EXPECT_EQ(seen["closing"], 1);
    // Call 3 was still open when the closing word came, and its later answer "3rnull" must still
    // reach it.
    EXPECT_EQ(seen["after_closing"], nullptr);
    EXPECT_EQ(seen["frame"], "undefined");
    EXPECT_EQ(seen["other_origin"], "undefined");
    EXPECT_EQ(seen["no_engine"], "undefined");
}

}  // namespace

// The real program: the missing-page message, and the window that comes up, shown by the
// start-up routine, and ends the program with status 0 when it is closed.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir : public parchway::testing::TempDir {
public:
    TempDir() : parchway::testing::TempDir("parchway-program") {}
};

using parchway::testing::Child;
using parchway::testing::Command;
using Env = decltype(Command::env);

// The program with its output in files and the given environment changes, stopped by the test's
// end at the latest.
Command program(const fs::path& exe, Env env) { return Command{exe, {}, std::move(env)}; }

TEST(Program, MissingPageIsOneLineOnStandardErrorAndStatusOne) {
    TempDir scratch;
    const auto folder = scratch.path() / "lonely";
    fs::create_directories(folder);
    fs::copy_file(PARCHWAY_EXE, folder / "parchway");
    // No display at all: had the program tried to make a window it would have failed otherwise.
    Child child(program(folder / "parchway", {{"LOCALAPPDATA", (scratch.path() / "local").string()},
                                              {"PARCHWAY_PAGE_URL", ""},
                                              {"DISPLAY", std::nullopt},
                                              {"WAYLAND_DISPLAY", std::nullopt}}));
    const auto ended = child.wait_for(30s);
    ASSERT_TRUE(ended.has_value()) << "the program did not end";
    EXPECT_EQ(ended->exit_status, 1);
    EXPECT_EQ(ended->err, "parchway.html is missing from " + folder.string() + "\n");
}

// The page the program opens may carry the speech client's identity; one it cannot use is one
// line on standard error, read before any window is made (so no display is needed here).
TEST(Program, ReadsTheSpeechClientLineOfThePageItOpens) {
    const std::string head =
        "<!DOCTYPE html>\n<html>\n<head>\n<script>const BUILD_ID = '20990101T000000Z';\n";
    const std::string agent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/150.0.0.0 Edg/150.0.0.0";
    struct Case {
        const char* name;
        std::string line;
        std::string said;  // the line on standard error before the display's; empty: none
    };
    const std::vector<Case> cases = {
        {"unusable", "const SPEECH_CLIENT = '150|" + agent + "';",
         "ignored: the browser version \"150\" is not four dot-separated numbers; speaking as the "
         "built-in "},
        {"renewed", "const SPEECH_CLIENT = '150.0.3700.12|" + agent + "';", ""},
        {"absent", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const auto folder = scratch.path() / "app";
        fs::create_directories(folder);
        fs::copy_file(PARCHWAY_EXE, folder / "parchway");
        parchway::testing::write_file(
            folder / "parchway.html",
            head + c.line + "</script>\n</head>\n<body></body>\n</html>\n");
        Child child(
            program(folder / "parchway", {{"LOCALAPPDATA", (scratch.path() / "local").string()},
                                          {"PARCHWAY_PAGE_URL", ""},
                                          {"DISPLAY", std::nullopt},
                                          {"WAYLAND_DISPLAY", std::nullopt}}));
        const auto ended = child.wait_for(30s);
        ASSERT_TRUE(ended.has_value()) << "the program did not end";
        // A build without a publisher's key warns of that first; the line looked for follows.
        const std::string unchecked =
            "page signatures are not checked: this build has no publisher's key\n";
        std::string err = ended->err;
        if (err.starts_with(unchecked)) err.erase(0, unchecked.size());
        const std::string speech_line =
            "speech client line of " + (folder / "parchway.html").string() + " ";
        if (c.said.empty()) {
            EXPECT_EQ(err.find("speech client line"), std::string::npos) << err;
        } else {
            EXPECT_TRUE(err.starts_with(speech_line + c.said)) << err;
            EXPECT_EQ(err.find("speech client line", 1), std::string::npos) << "one line only:\n"
                                                                            << err;
        }
    }
}

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The process that owns `window`, as the toolkit announces it.
std::optional<long> window_pid(Display* display, Window window) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) != Success ||
        data == nullptr)
        return std::nullopt;
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (type != XA_CARDINAL || format != 32 || items != 1) return std::nullopt;
    long pid = 0;
    std::memcpy(&pid, data, sizeof pid);
    return pid;
}

// The visible top-level window titled "Parchway" of process `pid`, if there is one yet; other
// tests may have windows of the same name on the same display.
std::optional<Window> find_window(Display* display, pid_t pid) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return std::nullopt;
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            const std::string title = name;
            XFree(name);
            if (title == "Parchway" && window_pid(display, children[i]) == static_cast<long>(pid))
                return children[i];
        }
    }
    return std::nullopt;
}

TEST(Program, TheWindowComesUpAndClosingItEndsWithStatusZero) {
    const char* display_name = std::getenv("DISPLAY");
    if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs a display";
    const std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    ASSERT_NE(display, nullptr);
    // Windows of other tests on the same display may go while they are looked at; Xlib's own
    // handler would end this test for that.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });

    TempDir scratch;
    Child child(program(PARCHWAY_EXE,
                        {{"LOCALAPPDATA", scratch.path().string()}, {"PARCHWAY_PAGE_URL", ""}}));

    // The start-up routine shows the window once the loop is up; wait for it, bounded.
    std::optional<Window> window;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!window && std::chrono::steady_clock::now() < end && !child.wait_for(0ms)) {
        window = find_window(display.get(), child.pid());
        if (!window) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(window.has_value()) << "no window; stderr:\n" << child.err();

    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display.get(), *window, &attributes));
    EXPECT_EQ(attributes.width, 1180) << child.err();
    EXPECT_EQ(attributes.height, 920) << child.err();
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display.get(), *window, &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 420);
    EXPECT_EQ(hints.min_height, 520);

    // What a window manager sends when the user closes the window.
    const Atom protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), *window, False, NoEventMask, &event);
    XFlush(display.get());

    const auto ended = child.wait_for(30s);
    ASSERT_TRUE(ended.has_value()) << "the program did not end after the window was closed\n"
                                   << child.out() << child.err();
    EXPECT_EQ(ended->exit_status, 0) << ended->err;
    // The page's web storage went where the settings say.
    EXPECT_TRUE(fs::is_directory(scratch.path() / "Parchway" / "webdata"));
}

}  // namespace

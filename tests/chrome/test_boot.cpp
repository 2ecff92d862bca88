/*
 * Checks the start-up sequence that darkens the title bar before and after the window is shown.
 * The darkening and the pause are passed in as functions, so a test can merely record them or run
 * the real darkening against a scripted desktop whose clock moves only on sleeps. The sequence is:
 * darken all windows, show, pause, then darken the visible ones with a repaint. Outside Windows,
 * the last test runs the default steps against the steady clock.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/boot.hpp"
#include "chrome/darken.hpp"
#include "chrome/titlebar.hpp"
#include "fake_window_system.hpp"

namespace {

using namespace std::chrono_literals;
using parchway::BootSteps;
using parchway::testing::FakeWindowSystem;
using parchway::testing::OTHER_PID;
using parchway::testing::OWN_PID;
using Strings = std::vector<std::string>;

TEST(Boot, DarkensAroundTheShowInOrder) {
    // The darkening's results change nothing in the sequence.
    for (const bool darkened : {true, false}) {
        SCOPED_TRACE(darkened);
        Strings calls;
        // Writes the arguments out as text, so one comparison covers both the order of the steps
        // and their values; the stream prints 8.0 as "8".
        BootSteps steps{[&](double seconds, bool visible_only, bool repaint) {
                            std::ostringstream out;
                            out << "darken " << seconds << (visible_only ? " visible" : " all")
                                << (repaint ? " repaint" : " no-repaint");
                            calls.push_back(out.str());
                            return darkened;
                        },
                        [&](std::chrono::milliseconds pause) {
                            calls.push_back("sleep " + std::to_string(pause.count()) + "ms");
                        }};
        parchway::boot([&] { calls.push_back("show"); }, steps);
        EXPECT_EQ(calls, (Strings{"darken 8 all no-repaint", "show", "sleep 200ms",
                                  "darken 8 visible repaint"}));
    }
}

// The host keeps a hidden window of its own; the application window appears only later, hidden,
// and the show makes it visible.
TEST(Boot, OnlyAuxiliaryWindowsAtFirstThenTheApplicationWindowIsRepainted) {
    constexpr parchway::WindowHandle AUX = 102;
    constexpr parchway::WindowHandle APP = 101;
    constexpr parchway::WindowHandle STRANGER = 201;
    FakeWindowSystem fake;
    fake.add(AUX, OWN_PID, false, "");
    // Visible and with the application's title, so only its process id sets this window apart.
    fake.add(STRANGER, OTHER_PID, true, "Parchway");
    Strings sequence;
    BootSteps steps{[&](double seconds, bool visible_only, bool repaint) {
                        const bool result =
                            parchway::darken_titlebar(fake, seconds, visible_only, repaint);
                        sequence.push_back(result ? "darkened" : "gave up");
                        return result;
                    },
                    [&](std::chrono::milliseconds pause) {
                        fake.sleep(pause);
                        sequence.push_back("paused");
                    }};
    // The application window is added inside the show, between the two darkenings, so the first
    // call can find only AUX.
    parchway::boot(
        [&] {
            fake.add(APP, OWN_PID, true);
            sequence.push_back("shown");
        },
        steps);

    EXPECT_EQ(sequence, (Strings{"darkened", "shown", "paused", "darkened"}));
    // The repaint is a hide (0) followed by a show (5). It appears for APP alone, because only the
    // second call asks for it.
    EXPECT_EQ(fake.changes(), (Strings{"attribute 102 20 accepted",  // first call, no repaint
                                       "attribute 101 20 accepted", "show 101 0", "show 101 5"}));
    EXPECT_FALSE(fake.find(AUX)->visible) << "the second call leaves hidden windows alone";
    EXPECT_TRUE(fake.find(APP)->visible);
    // One owner query per darkening and nothing after it: a window of another process is not even
    // asked whether it is visible.
    EXPECT_EQ(fake.calls_on(STRANGER), (Strings{"owner", "owner"}));
    EXPECT_EQ(fake.elapsed(), 200ms) << "neither call had to wait";
}

TEST(Boot, ApplicationWindowLateForTheFirstCall) {
    // No own window for the whole first wait: the show comes after it, and the second call still
    // darkens and repaints the window once it is there.
    constexpr parchway::WindowHandle APP = 101;
    FakeWindowSystem fake;
    BootSteps steps{[&](double seconds, bool visible_only, bool repaint) {
                        return parchway::darken_titlebar(fake, seconds, visible_only, repaint);
                    },
                    [&](std::chrono::milliseconds pause) { fake.sleep(pause); }};
    std::chrono::steady_clock::duration shown_at{};
    parchway::boot(
        [&] {
            shown_at = fake.elapsed();
            fake.add(APP, OWN_PID, true);
        },
        steps);
    // Only sleeping moves this clock, so shown_at is the sum of the waits in the first call. The
    // upper limit leaves room for a last wait that passes the deadline by up to 100 ms.
    EXPECT_GE(shown_at, 8s);
    EXPECT_LE(shown_at, 8s + 100ms);
    // A single attribute call: the first darkening had no window to work on.
    EXPECT_EQ(fake.changes(), (Strings{"attribute 101 20 accepted", "show 101 0", "show 101 5"}));
}

#ifndef _WIN32
TEST(Boot, ElsewhereThanWindowsDarkeningReturnsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(parchway::darken_titlebar());
    EXPECT_FALSE(parchway::darken_titlebar(8.0, false, false));
    // Half of the 8-second wait: loose enough for a slow machine, yet a real wait would still
    // exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "no wait for a window";

    // The real start-up routine: the show is not held back by an 8-second wait, and the
    // 0.2-second pause still follows it.
    std::chrono::steady_clock::time_point shown{};
    const auto boot_start = std::chrono::steady_clock::now();
    // Taking the time inside the show splits the run in two: the darkening before it and the pause
    // after it.
    parchway::boot([&] { shown = std::chrono::steady_clock::now(); });
    const auto boot_end = std::chrono::steady_clock::now();
    EXPECT_LT(shown - boot_start, 4s) << "far below the 8-second wait for a window";
    // Only a lower limit, because a sleep may last longer than asked.
    EXPECT_GE(boot_end - shown, 200ms);
}
#endif

}  // namespace

/*
 * Runs darken_titlebar and the helper _own_windows against a FakeWindowSystem and checks which
 * calls they make, in what order and after how much waiting. A test adds windows with a handle, an
 * owning process and a visibility, makes the call, then reads the fake's log: changes() for
 * attribute and show entries, calls_on() for the entries of one window without its handle. Waiting
 * is measured by the fake's elapsed(), which is why exact values such as 300ms can be expected.
 * The log grows across calls on one fake, so tests that call twice clear it in between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chrome/darken.hpp"
#include "fake_window_system.hpp"

namespace {

using namespace std::chrono_literals;
using parchway::darken_titlebar;
using parchway::WindowHandle;
using parchway::testing::FakeWindowSystem;
using parchway::testing::OTHER_PID;
using parchway::testing::OWN_PID;
using Strings = std::vector<std::string>;

// The window is visible and ours, so the false result can come from the time alone. NaN is in the
// list because each ordered comparison with it is false: a guard written as seconds <= 0 would let
// it through.
TEST(DarkenTitlebar, NoTimeToWaitNeverEnumerates) {
    for (const double seconds : {0.0, -0.0, -1.0, -8.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        FakeWindowSystem fake;
        fake.add(101, OWN_PID, true);
        EXPECT_FALSE(darken_titlebar(fake, seconds, true, true));
        EXPECT_EQ(fake.enumerations, 0);
        EXPECT_TRUE(fake.calls.empty());
    }
}

TEST(DarkenTitlebar, NoOwnWindowGivesUpAfterTheDeadlinePlusAtMostOnePause) {
    // The other program's window is titled like ours; it must not count as ours.
    for (const double seconds : {0.05, 0.1, 0.25, 1.0, 8.0}) {
        SCOPED_TRACE(seconds);
        FakeWindowSystem fake;
        fake.add(201, OTHER_PID, true, "Parchway");
        EXPECT_FALSE(darken_titlebar(fake, seconds, false, true));
        // A duration in double seconds keeps fractions such as 0.05 and still compares directly
        // with the fake's elapsed time.
        const auto wait = std::chrono::duration<double>(seconds);
        EXPECT_GE(fake.elapsed(), wait);
        EXPECT_LE(fake.elapsed(), wait + 100ms);
        // One enumeration per 0.1 s pause, each followed by its pause.
        const auto polls = static_cast<int>(std::ceil(seconds / 0.1 - 1e-9));
        // For 0.25 s the quotient is 2.5, so three polls and 300ms elapsed, which lies between
        // 250ms and 350ms. Subtracting 1e-9 keeps a quotient that rounding leaves just above a
        // whole number from counting as one poll more.
        EXPECT_EQ(fake.enumerations, polls);
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "sleep 100ms"), polls);
        EXPECT_TRUE(fake.changes().empty());
    }
}

TEST(DarkenTitlebar, WaitsForTheFirstOwnWindowThenMakesOnePass) {
    FakeWindowSystem fake;
    // The hook gets the number of the enumeration about to run, counted from 1. Enumerations 1 to
    // 3 find nothing and are each followed by a 100ms pause, which makes the 300ms expected below;
    // the fourth finds window 101.
    fake.before_enumeration = [](int n, FakeWindowSystem& f) {
        if (n == 4) f.add(101, OWN_PID, true);
        if (n == 5) f.add(102, OWN_PID, true);  // too late: there is no second pass
    };
    EXPECT_TRUE(darken_titlebar(fake, 8.0, true, true));
    EXPECT_EQ(fake.enumerations, 4);
    EXPECT_EQ(fake.elapsed(), 300ms);
    // The show commands 0 and 5 are SW_HIDE and SW_SHOW. Window 102 would appear here if a fifth
    // enumeration took place.
    EXPECT_EQ(fake.changes(), (Strings{"attribute 101 20 accepted", "show 101 0", "show 101 5"}));
}

TEST(DarkenTitlebar, HandlesOwnWindowsInEnumerationOrder) {
    // The handles are added as 103, 101, 102 so that enumeration order differs from numeric order;
    // code that sorted the handles would fail here.
    const auto desktop = [](FakeWindowSystem& fake) {
        fake.add(103, OWN_PID, true);
        fake.add(201, OTHER_PID, true);
        fake.add(101, OWN_PID, true);
        fake.add(102, OWN_PID, true);
    };
    {
        SCOPED_TRACE("with repaint each window is hidden and shown before the next is coloured");
        FakeWindowSystem fake;
        desktop(fake);
        EXPECT_TRUE(darken_titlebar(fake, 8.0, true, true));
        EXPECT_EQ(fake.changes(),
                  (Strings{"attribute 103 20 accepted", "show 103 0", "show 103 5",
                           "attribute 101 20 accepted", "show 101 0", "show 101 5",
                           "attribute 102 20 accepted", "show 102 0", "show 102 5"}));
        EXPECT_EQ(fake.enumerations, 1);
        // The first enumeration already finds own windows, so there is no pause before the work
        // starts.
        EXPECT_EQ(fake.elapsed(), 0ms);
    }
    {
        SCOPED_TRACE("without repaint nothing is shown or hidden");
        FakeWindowSystem fake;
        desktop(fake);
        EXPECT_TRUE(darken_titlebar(fake, 8.0, true, false));
        EXPECT_EQ(fake.changes(), (Strings{"attribute 103 20 accepted", "attribute 101 20 accepted",
                                           "attribute 102 20 accepted"}));
    }
}

TEST(DarkenTitlebar, AttributeNumbersBySystem) {
    struct Case {
        const char* system;
        // The attribute numbers the fake accepts in this case; with an empty set it refuses both.
        std::set<std::uint32_t> accepted;
        Strings attribute_calls;
    };
    const std::vector<Case> cases = {
        {"Windows 11 and 10 since 20H1", {20}, {"attribute 20 accepted"}},
        {"both numbers known", {19, 20}, {"attribute 20 accepted"}},
        {"Windows 10 before 20H1", {19}, {"attribute 20 refused", "attribute 19 accepted"}},
        {"neither", {}, {"attribute 20 refused", "attribute 19 refused"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        FakeWindowSystem fake;
        fake.accepted_attributes = c.accepted;
        fake.add(101, OWN_PID, true);
        fake.add(102, OWN_PID, true);
        EXPECT_TRUE(darken_titlebar(fake, 8.0, true, true)) << "true whatever the DWM answered";
        // Both windows must show the full sequence. On a system that knows just 19, window 102 is
        // again asked with 20 first, so the answer for window 101 is not carried over.
        for (const WindowHandle w : {WindowHandle{101}, WindowHandle{102}}) {
            Strings expected = {"owner", "visible"};
            expected.insert(expected.end(), c.attribute_calls.begin(), c.attribute_calls.end());
            // The repaint happens even when the colour was refused.
            expected.insert(expected.end(), {"show 0", "show 5"});
            EXPECT_EQ(fake.calls_on(w), expected) << "window " << w;
        }
    }
}

TEST(DarkenTitlebar, TakesWindowsByOwningProcessOnly) {
    FakeWindowSystem fake;
    fake.add(101, OWN_PID, true);
    fake.add(102, OWN_PID, false, "");  // an auxiliary window of the host
    fake.add(201, OTHER_PID, true, "Parchway");
    fake.add(202, OTHER_PID, false, "Parchway");
    // This window belongs to our process, but its owner cannot be read. It must then count as not
    // ours, which is why 301 is absent from both lists below.
    fake.add(301, OWN_PID, true).owner_unreadable = true;

    {
        SCOPED_TRACE("visible only");
        EXPECT_EQ(parchway::_own_windows(fake, true), (std::vector<WindowHandle>{101}));
    }
    {
        SCOPED_TRACE("hidden too");
        EXPECT_EQ(parchway::_own_windows(fake, false), (std::vector<WindowHandle>{101, 102}));
    }
    // Drops the entries of the two _own_windows calls above; otherwise the foreign windows would
    // show several "owner" entries instead of one.
    fake.calls.clear();
    EXPECT_TRUE(darken_titlebar(fake, 8.0, false, true));
    // Another program's windows, even titled like ours, are only asked for their owner.
    for (const WindowHandle w : {WindowHandle{201}, WindowHandle{202}, WindowHandle{301}})
        EXPECT_EQ(fake.calls_on(w), Strings{"owner"}) << "window " << w;
    // The visibility is queried even though hidden windows are wanted too, so "visible" stays in
    // the expected sequence.
    EXPECT_EQ(fake.calls_on(102),
              (Strings{"owner", "visible", "attribute 20 accepted", "show 0", "show 5"}))
        << "a repaint asked for together with hidden windows shows them";
    // The foreign windows keep the visibility they were added with, one shown and one hidden, so a
    // stray show or hide in either direction would be noticed.
    EXPECT_TRUE(fake.find(201)->visible);
    EXPECT_FALSE(fake.find(202)->visible);
}

TEST(DarkenTitlebar, PassesTheValueOneInFourBytes) {
    FakeWindowSystem fake;
    fake.add(101, OWN_PID, true);
    // The fake refuses any value but a 4-byte 1, so an accepted 20 proves the value.
    EXPECT_TRUE(darken_titlebar(fake, 8.0, true, false));
    EXPECT_EQ(fake.changes(), Strings{"attribute 101 20 accepted"});
}

TEST(DarkenTitlebar, EachCallEnumeratesAfresh) {
    FakeWindowSystem fake;
    fake.add(101, OWN_PID, true);
    EXPECT_TRUE(darken_titlebar(fake, 8.0, true, false));
    // Replaces window 101 by 102 between the calls. A handle list kept from the first call would
    // colour 101 again and miss 102.
    fake.windows.clear();
    fake.add(102, OWN_PID, true);
    // Without this, changes() would still include the entry for window 101 from the first call.
    fake.calls.clear();
    EXPECT_TRUE(darken_titlebar(fake, 8.0, true, false));
    EXPECT_EQ(fake.changes(), Strings{"attribute 102 20 accepted"});
}

}  // namespace

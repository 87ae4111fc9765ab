// The sweep loop of the real program in a private X server: the first sweep
// and its picture, what each key held or buffered does to the next sweep,
// quitting by Escape and by the close button, and starting without a display.
#include "tests/e2e/checks.h"
#include "tests/e2e/expected.h"
#include "tests/e2e/panel.h"
#include "tests/e2e/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace e2e;

namespace {

// Sleeps of the waiting program, at most, between a close request that the
// X server has taken in and the program's exit: the library's own thread
// reads it within a few of them (none to two on an idle machine).
const long CLOSE_POLLS = 40;

}  // namespace

// No key is needed for the first sweep; its picture is the model's raster to
// the pixel, its panel tells its numbers and settings, and then the program
// waits for a key instead of sweeping on.
TEST(FirstSweep, ShownWithoutAKeyPixelForPixelThenWaits)
{
    ModelReplay model;
    const ExpectedSweep expected = model.sweep(28.0f, 30.0f);
    EXPECT_EQ(expected.mean_events, 460);
    EXPECT_EQ(expected.mean_spikes, 32);

    Session s;
    ASSERT_TRUE(s.next_picture()) << "no picture; last capture in " << s.save(picture_name("last"));
    EXPECT_TRUE(same_outside_text(s.picture(), expected.raster));

    const std::vector<std::string> lines = s.panel();
    double seconds = 0.0;
    ASSERT_TRUE(read_sim_time(lines[0], seconds)) << lines[0];
    EXPECT_GT(seconds, 0.0);
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(lines[1], "# Events: 460");
    EXPECT_EQ(lines[2], "# Spikes: 32");
    EXPECT_EQ(lines[3], "Current: 28.0000");
    EXPECT_EQ(lines[4], "Syn Str: 30.0000");
    EXPECT_EQ(lines[5], "Use Cursor Keys");
    EXPECT_EQ(lines[6], "ESC to Quit");

    EXPECT_TRUE(s.stays_waiting(0.5)) << "a second sweep ran without a key";
}

namespace {

// Keys held down when a wait ends, and what they do to the settings.
struct HeldKeys {
    const char* name;
    std::vector<KeySymbol> keys;
    float current_change;
    float syn_str_change;
};

const HeldKeys HELD_KEY_CASES[] = {
    {"Up", {XK_Up}, +0.5f, 0.0f},
    {"Down", {XK_Down}, -0.5f, 0.0f},
    {"Left", {XK_Left}, 0.0f, -0.5f},
    {"Right", {XK_Right}, 0.0f, +0.5f},
    {"Up+Down", {XK_Up, XK_Down}, 0.0f, 0.0f},
    {"Left+Right", {XK_Left, XK_Right}, 0.0f, 0.0f},
    {"Up+Right", {XK_Up, XK_Right}, +0.5f, +0.5f},
    {"Down+Left", {XK_Down, XK_Left}, -0.5f, -0.5f},
    {"letter a", {XK_a}, 0.0f, 0.0f},
    {"Space", {XK_space}, 0.0f, 0.0f},
};

}  // namespace

// Each picture is held until the library has taken in the keys for the next
// sweep: pressed before the wait begins, as during a sweep, they are buffered
// and held when the wait ends. Each picture shows the settings changed by
// exactly the keys held before its sweep, and is the model's to the pixel.
TEST(Keys, HeldWhenTheWaitEndsChangeTheNextSweepsSettings)
{
    ModelReplay model;
    SessionOptions o;
    o.hold_pictures = true;
    Session s(o);
    ASSERT_TRUE(s.held_picture());
    float current = 28.0f, syn_str = 30.0f;
    EXPECT_TRUE(same_outside_text(s.picture(), model.sweep(current, syn_str).raster));
    std::vector<KeySymbol> held;
    for (const HeldKeys& c : HELD_KEY_CASES) {
        SCOPED_TRACE(c.name);
        s.release(held);
        s.press(c.keys);
        held = c.keys;
        ASSERT_TRUE(s.next_sweep_with(c.keys)) << "the library did not see the keys held";
        current += c.current_change;
        syn_str += c.syn_str_change;
        ASSERT_TRUE(s.held_picture());
        EXPECT_EQ(s.current_line(), current_text(current));
        EXPECT_EQ(s.syn_str_line(), syn_str_text(syn_str));
        EXPECT_TRUE(same_outside_text(s.picture(), model.sweep(current, syn_str).raster));
    }
    s.release(held);
}

// Escape acts only when held as a wait ends: a tap during a sweep or a quick
// tap while waiting starts another sweep; held, it ends the program with
// status 0 (16763904 modulo 256) and no further sweep.
TEST(Escape, TappedDuringASweepDoesNotQuit)
{
    SessionOptions o;
    o.hold_pictures = true;
    Session s(o);
    ASSERT_TRUE(s.held_picture());
    s.slow(true);
    s.tap(XK_x);
    ASSERT_TRUE(s.next_sweep_with({}));
    ASSERT_TRUE(s.wait_sweeping());
    s.tap(XK_Escape);
    ASSERT_TRUE(s.held_picture());
    s.slow(false);
    // Both halves of the tap are in before the wait begins.
    ASSERT_TRUE(s.next_sweep_with({})) << "the library did not take in the tap";
    ASSERT_TRUE(s.held_picture()) << "no sweep after the tap: " << describe(s.program().exit_info());
    EXPECT_EQ(s.current_line(), "Current: 28.0000");
    s.release();
    EXPECT_TRUE(s.stays_waiting(0.3));
    EXPECT_EQ(s.program().pictures_shown(), 3u);
}

// Held in one of its sleeps between two polls, the program takes in a whole
// tap before it looks again: Escape is not held when the wait ends.
TEST(Escape, TappedQuicklyWhileWaitingDoesNotQuit)
{
    Session s;
    ASSERT_TRUE(s.next_picture());
    s.program().hold_in_wait(true);
    ASSERT_TRUE(s.program().wait_held_in_wait());
    s.tap(XK_Escape);
    ASSERT_TRUE(s.program().wait_keyboard(0, true)) << "the library did not take in the tap";
    s.program().hold_in_wait(false);
    ASSERT_TRUE(s.next_picture()) << "no sweep after the tap: " << describe(s.program().exit_info());
    EXPECT_EQ(s.current_line(), "Current: 28.0000");
    EXPECT_TRUE(s.stays_waiting(0.3));
}

TEST(Escape, HeldWhenTheWaitEndsQuitsWithStatusZero)
{
    for (const bool during_sweep : {false, true}) {
        SCOPED_TRACE(during_sweep ? "pressed during a sweep" : "pressed while waiting");
        SessionOptions o;
        o.hold_at_exit = true;
        Session s(o);
        ASSERT_TRUE(s.next_picture());
        if (during_sweep) {
            s.slow(true);
            s.tap(XK_x);
            ASSERT_TRUE(s.wait_sweeping());
        }
        s.press({XK_Escape});
        // The sweep under way still finishes and shows its picture, which
        // stays on the screen while the program is held at exit.
        if (during_sweep) {
            ASSERT_TRUE(s.next_picture()) << "the sweep's picture was not shown";
        }
        ASSERT_TRUE(s.program().wait_held_at_exit()) << "still running with Escape held";
        EXPECT_EQ(s.program().pictures_shown(), during_sweep ? 2u : 1u) << "a further sweep ran";
        Picture now;
        ASSERT_TRUE(s.x().capture(s.window(), now));
        EXPECT_TRUE(now == s.picture()) << "the window at exit is not the last sweep's picture";
        s.program().let_exit();
        ASSERT_TRUE(s.program().wait_exit(STATE_DEADLINE_S)) << "still running after its exit handlers";
        EXPECT_TRUE(exited_with(s.program(), 0));
        s.release({XK_Escape});
    }
}

// The close button while waiting ends the program within a few of its polls
// (counted in the program's own sleeps, not on the clock), with no sweep.
// They are counted once the X server has the request (close_window waits
// for that): a server slow to take it in, on a loaded machine, is not the
// program's delay.
TEST(CloseButton, WhileWaitingEndsPromptly)
{
    SessionOptions o;
    o.hold_at_exit = true;
    Session s(o);
    ASSERT_TRUE(s.next_picture());
    s.close_window();
    const long before = s.program().main_voluntary_switches();
    ASSERT_TRUE(s.program().wait_held_at_exit()) << "still running after the close request";
    const long polls = s.program().exit_voluntary_switches() - before;
    EXPECT_LE(polls, CLOSE_POLLS) << "the program slept " << polls << " times before it ended";
    EXPECT_EQ(s.program().pictures_shown(), 1u);
    s.program().let_exit();
    ASSERT_TRUE(s.program().wait_exit(STATE_DEADLINE_S));
    EXPECT_TRUE(exited_with(s.program(), 0));
}

// Any number of presses buffered during one sweep start one more sweep, and
// then the program waits again: a few keys, and a storm of fifty. The picture
// after the presses is held until they are all in (a tap of Left behind them,
// seen pressed and released, shows that), so that none can fall into the
// wait that follows.
TEST(KeyBuffer, PressesDuringOneSweepStartExactlyOneMore)
{
    const KeySymbol keys[] = {XK_a, XK_b, XK_c, XK_space, XK_x, XK_q, XK_z};
    for (const int presses : {5, 50}) {
        SCOPED_TRACE(std::to_string(presses) + " presses");
        SessionOptions o;
        o.hold_pictures = true;
        Session s(o);
        ASSERT_TRUE(s.held_picture());
        s.slow(true);
        s.tap(XK_x);
        ASSERT_TRUE(s.next_sweep_with({}));
        ASSERT_TRUE(s.wait_sweeping());
        for (int i = 0; i < presses; ++i)
            s.tap(keys[i % 7]);
        ASSERT_TRUE(s.held_picture());
        s.slow(false);
        s.press({XK_Left});
        ASSERT_TRUE(s.program().wait_keyboard(ONDREL_KEY_BIT_LEFT, true));
        s.release({XK_Left});
        ASSERT_TRUE(s.next_sweep_with({}));
        ASSERT_TRUE(s.held_picture()) << "the buffered presses started no sweep";
        EXPECT_EQ(s.syn_str_line(), "Syn Str: 30.0000");
        s.release();
        EXPECT_TRUE(s.stays_waiting(0.5)) << "the buffered presses started more than one sweep";
        EXPECT_EQ(s.program().pictures_shown(), 3u);
    }
}

// Without a usable display the program says why on standard error, prints
// nothing on standard output, and ends with status 1.
TEST(NoDisplay, ReportsThatNoGraphicModeCouldBeSet)
{
    const struct {
        const char* name;
        bool set_display;
        const char* display;
    } cases[] = {{"DISPLAY unset", false, ""}, {"DISPLAY=:99999", true, ":99999"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchOptions o;
        o.set_display = c.set_display;
        o.display = c.display;
        Program p(program_path(), o);
        ASSERT_TRUE(p.wait_exit(STATE_DEADLINE_S)) << "still running";
        EXPECT_TRUE(exited_with(p, 1));
        EXPECT_NE(p.standard_error().find("Unable to set any graphic mode\n"), std::string::npos) << p.output();
        EXPECT_EQ(p.standard_output(), "");
    }
}

// --help and --version as the first argument are answered on standard
// output with status 0 and no window, even with a display there; any other
// arguments are ignored as they always were (here: no display, so the
// program says it cannot set a graphics mode).
TEST(CommandLine, HelpAndVersionAnsweredWithoutAWindow)
{
    XServer server;
    const struct {
        std::vector<std::string> arguments;
        bool with_display;
        int status;
        const char* out;  // the start of standard output
        const char* err;  // found in standard error ("" for none at all)
    } cases[] = {
        {{"--help"}, true, 0, "Usage: ondrel\n", ""},
        {{"--help"}, false, 0, "Usage: ondrel\n", ""},
        {{"--version"}, true, 0, "ondrel (Ondrel) " ONDREL_VERSION "\n", ""},
        {{"--version", "--help"}, false, 0, "ondrel (Ondrel) " ONDREL_VERSION "\n", ""},
        {{"--helpful"}, false, 1, "", "Unable to set any graphic mode\n"},
        {{"-h"}, false, 1, "", "Unable to set any graphic mode\n"},
        {{"x", "--help"}, false, 1, "", "Unable to set any graphic mode\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + (c.with_display ? " with a display" : " without a display"));
        LaunchOptions o;
        o.arguments = c.arguments;
        o.set_display = c.with_display;
        o.display = server.name();
        Program p(program_path(), o);
        ASSERT_TRUE(p.wait_exit(STATE_DEADLINE_S)) << "still running: a window was opened";
        EXPECT_TRUE(exited_with(p, c.status));
        EXPECT_EQ(p.standard_output().rfind(c.out, 0), 0u) << p.standard_output();
        if (*c.err)
            EXPECT_NE(p.standard_error().find(c.err), std::string::npos) << p.standard_error();
        else
            EXPECT_EQ(p.standard_error(), "");
    }
}

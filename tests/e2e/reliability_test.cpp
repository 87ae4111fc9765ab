// The program under conditions a user or the desktop can bring about: the
// close button at awkward moments, the X server going away, key storms and
// autorepeat, settings driven far from their defaults, and a long run.
#include "tests/e2e/checks.h"
#include "tests/e2e/expected.h"
#include "tests/e2e/panel.h"
#include "tests/e2e/session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using namespace e2e;

// The window exists a moment before the close button is wired up, so the
// request is sent as soon as it appears and again every few ms until the
// program reaches its exit: it shows at most one picture, and ends with
// status 0.
TEST(CloseButton, BeforeTheFirstPictureEndsAfterAtMostOneSweep)
{
    SessionOptions o;
    o.hold_at_exit = true;
    Session s(o);
    ASSERT_NE(s.window(), 0u);
    bool held = false;
    const double end = now_seconds() + 60.0;
    while (!held && s.program().running() && now_seconds() < end) {
        s.close_window();
        held = s.program().wait_held_at_exit(0.003);
    }
    ASSERT_TRUE(held) << "not at its exit after 60 s of close requests: "
                      << describe(s.program().exit_info());
    EXPECT_LE(s.program().pictures_shown(), 1u);
    s.program().let_exit();
    ASSERT_TRUE(s.program().wait_exit(STATE_DEADLINE_S));
    EXPECT_TRUE(exited_with(s.program(), 0));
}

// Closed during a slowed sweep, the program finishes the sweep, shows its
// picture with the panel (the model's second sweep, to the pixel) and ends
// without any key; held at exit, it leaves that picture on the screen for
// the test to read.
TEST(CloseButton, DuringASweepShowsItsPictureThenEnds)
{
    ModelReplay model;
    model.sweep(28.0f, 30.0f);
    const ExpectedSweep second = model.sweep(28.0f, 30.0f);

    SessionOptions o;
    o.hold_at_exit = true;
    Session s(o);
    ASSERT_TRUE(s.next_picture());
    s.slow(true);
    s.tap(XK_x);
    ASSERT_TRUE(s.wait_sweeping());
    s.close_window();
    ASSERT_TRUE(s.next_picture()) << "the sweep's picture was not shown: "
                                  << describe(s.program().exit_info());
    EXPECT_TRUE(same_outside_text(s.picture(), second.raster));
    EXPECT_TRUE(panel_matches(s.panel(), second, 28.0f, 30.0f));
    s.slow(false);
    ASSERT_TRUE(s.program().wait_held_at_exit()) << "still running after the sweep";
    EXPECT_EQ(s.program().pictures_shown(), 2u) << "a sweep ran after the close request";
    s.program().let_exit();
    ASSERT_TRUE(s.program().wait_exit(STATE_DEADLINE_S));
    EXPECT_TRUE(exited_with(s.program(), 0));
}

// The X server dies under the program, while it waits and while it sweeps,
// and while it waits on a machine so loaded that it gets the CPU in slivers
// (which widens any race between its threads as they go down; repeated, as
// such a race is still a matter of chance): the program must end soon, with
// status 1 and the line that says so, not by a crash or a hang.
TEST(XServerKilled, ProgramEndsWithoutCrashOrHang)
{
    enum class When { waiting, sweeping, waiting_starved };
    const struct {
        const char* name;
        When when;
        int runs;
    } cases[] = {{"while waiting", When::waiting, 1},
                 {"during a sweep", When::sweeping, 1},
                 {"while waiting, starved of CPU", When::waiting_starved, 4}};
    for (const auto& c : cases)
        for (int run = 1; run <= c.runs; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            Session s(c.when == When::sweeping);
            ASSERT_TRUE(s.next_picture());
            if (c.when == When::sweeping) {
                s.slow(true);
                s.tap(XK_x);
                ASSERT_TRUE(s.wait_sweeping());
            }
            if (c.when == When::waiting_starved)
                s.program().signal(SIGSTOP);
            const double killed = now_seconds();
            s.server().kill_now();
            s.slow(false);
            if (c.when == When::waiting_starved)
                s.program().starve(4.0, 10, 1000);
            const bool ended = s.program().wait_exit(STATE_DEADLINE_S);
            const ExitInfo& e = s.program().exit_info();
            const std::string output = s.program().output();
            note(std::string("server killed ") + c.name + ": " +
                 (ended ? describe(e) + " after " + std::to_string(now_seconds() - killed) + " s"
                        : "still running after " + std::to_string((int)STATE_DEADLINE_S) + " s") +
                 (output.empty() ? "" : "; output: " + output));
            ASSERT_TRUE(ended) << "the program hangs without its X server";
            EXPECT_TRUE(exited_with(s.program(), 1));
            EXPECT_NE(output.find("Lost the connection to the X server"), std::string::npos) << output;
            EXPECT_FALSE(e.core);
            EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        }
}

// With the server's autorepeat on, a held arrow key keeps presses coming;
// still each sweep moves the setting by exactly 0.5, and once the key is up
// the presses buffered before the release start one more sweep with the
// setting unchanged, and then the program waits. Each picture is held until
// the keyboard is as the step needs it (the key held or not, a press
// buffered), so that the count of sweeps does not hang on timing, and each
// is the model's to the pixel.
TEST(Autorepeat, HeldArrowChangesItsSettingOncePerSweep)
{
    ModelReplay model;
    SessionOptions o;
    o.hold_pictures = true;
    Session s(o);
    s.x().set_autorepeat(true, 100, 25);
    ASSERT_TRUE(s.held_picture());
    float current = 28.0f;
    EXPECT_TRUE(same_outside_text(s.picture(), model.sweep(current, 30.0f).raster));
    s.press({XK_Up});
    for (int sweep = 2; sweep <= 5; ++sweep) {
        SCOPED_TRACE("sweep " + std::to_string(sweep));
        // From the second on, only the repeats can have buffered a press.
        ASSERT_TRUE(s.next_sweep_with({XK_Up})) << "no press buffered with Up held";
        current += 0.5f;
        ASSERT_TRUE(s.held_picture());
        EXPECT_EQ(s.current_line(), current_text(current));
        EXPECT_TRUE(same_outside_text(s.picture(), model.sweep(current, 30.0f).raster));
    }
    ASSERT_TRUE(s.program().wait_keyboard(ONDREL_KEY_BIT_UP, true)) << "no repeat buffered";
    s.release({XK_Up});
    ASSERT_TRUE(s.next_sweep_with({})) << "the library did not see Up released";
    ASSERT_TRUE(s.held_picture()) << "the repeats buffered before the release started no sweep";
    EXPECT_EQ(s.current_line(), current_text(current));
    EXPECT_TRUE(same_outside_text(s.picture(), model.sweep(current, 30.0f).raster));
    s.release();
    EXPECT_TRUE(s.stays_waiting(0.5));
    EXPECT_EQ(s.program().pictures_shown(), 6u);
}

// The same with nothing held: sweeps follow one another at full speed while
// Up is down, so how many run depends on timing. What holds for every
// timing: every sweep after the first ran with Up held when its wait ended
// (the press is taken in while the program is held in its wait), except
// perhaps the last, started by repeats buffered before the release. So after
// n sweeps the last picture shows "Current" 28 + 0.5 (n - 1) or
// 28 + 0.5 (n - 2), and it is the model's to the pixel after that very
// sequence of settings (the network is chaotic: one sweep with another
// setting would change it all); then the program waits.
TEST(Autorepeat, HeldArrowWhileSweepingFreelyEndsOnTheModelsPicture)
{
    Session s;
    s.x().set_autorepeat(true, 100, 25);
    ASSERT_TRUE(s.next_picture());
    s.program().hold_in_wait(true);
    ASSERT_TRUE(s.program().wait_held_in_wait());
    s.press({XK_Up});
    ASSERT_TRUE(s.program().wait_keyboard(ONDREL_KEY_BIT_UP, true));
    s.program().hold_in_wait(false);
    const double end = now_seconds() + 120.0;
    while (s.program().pictures_shown() < 6 && s.program().running() && now_seconds() < end)
        sleep_ms(5);
    s.release({XK_Up});
    ASSERT_GE(s.program().pictures_shown(), 6u) << "the held key did not keep sweeps coming";
    ASSERT_TRUE(s.settled_picture()) << "the program did not come to wait";
    const unsigned n = s.program().pictures_shown();
    const std::string line = s.current_line();
    const bool last_held = line == current_text(28.0f + 0.5f * (float)(n - 1));
    ASSERT_TRUE(last_held || line == current_text(28.0f + 0.5f * (float)(n - 2)))
        << "\"" << line << "\" after " << n << " sweeps";
    note(std::to_string(n) + " sweeps, the last " + (last_held ? "with" : "without") + " Up held");
    const unsigned raised = last_held ? n - 1 : n - 2;
    ModelReplay model;
    float current = 28.0f;
    ExpectedSweep last;
    for (unsigned sweep = 1; sweep <= n; ++sweep) {
        last = model.sweep(current, 30.0f);
        if (sweep <= raised && sweep < n)
            current += 0.5f;
    }
    EXPECT_TRUE(same_outside_text(s.picture(), last.raster));
    EXPECT_TRUE(panel_matches(s.panel(), last, current, 30.0f));
    EXPECT_TRUE(s.stays_waiting(0.3));
    EXPECT_EQ(s.program().pictures_shown(), n);
}

// Sixty sweeps, each started by Down held as the wait ends, take "Current"
// from 28 to -2 with no floor; every picture is the model's, pixel for pixel
// outside the text, with a legible panel.
TEST(Settings, SixtyDownsTakeCurrentToMinusTwo)
{
    ModelReplay model;
    Session s;
    ASSERT_TRUE(s.next_picture());
    float current = 28.0f;
    EXPECT_TRUE(same_outside_text(s.picture(), model.sweep(current, 30.0f).raster));
    for (int i = 1; i <= 60; ++i) {
        SCOPED_TRACE("Down number " + std::to_string(i));
        s.press({XK_Down});
        ASSERT_TRUE(s.next_picture());
        s.release({XK_Down});
        current -= 0.5f;
        const ExpectedSweep expected = model.sweep(current, 30.0f);
        ASSERT_TRUE(panel_matches(s.panel(), expected, current, 30.0f));
        ASSERT_TRUE(same_outside_text(s.picture(), expected.raster));
    }
    EXPECT_EQ(s.current_line(), "Current: -2.0000");
}

// 200 sweeps started by a seeded random sequence of arrows, letters and
// Space, each key held until its sweep is shown: each picture is the model's
// with the predicted settings, and resident memory does not grow once the
// first sweeps are done.
TEST(Soak, TwoHundredSweepsOfRandomKeys)
{
    const KeySymbol arrows[] = {XK_Up, XK_Down, XK_Left, XK_Right};
    const KeySymbol others[] = {XK_a, XK_e, XK_k, XK_m, XK_s, XK_z, XK_space};
    std::mt19937 random(20240611u);
    ModelReplay model;
    Session s;
    ASSERT_TRUE(s.next_picture());
    float current = 28.0f, syn_str = 30.0f;
    ASSERT_TRUE(panel_matches(s.panel(), model.sweep(current, syn_str), current, syn_str));
    long settled_kb = -1, largest_kb = -1;
    for (int sweep = 2; sweep <= 201; ++sweep) {
        SCOPED_TRACE("sweep " + std::to_string(sweep));
        const bool arrow = random() % 2 == 0;
        const KeySymbol key = arrow ? arrows[random() % 4] : others[random() % 7];
        s.press({key});
        ASSERT_TRUE(s.next_picture());
        s.release({key});
        // The keys' rule written out again on purpose: the program's own is under test.
        if (key == XK_Up)
            current += 0.5f;
        if (key == XK_Down)
            current -= 0.5f;
        if (key == XK_Left)
            syn_str -= 0.5f;
        if (key == XK_Right)
            syn_str += 0.5f;
        const ExpectedSweep expected = model.sweep(current, syn_str);
        ASSERT_TRUE(panel_matches(s.panel(), expected, current, syn_str));
        ASSERT_TRUE(same_outside_text(s.picture(), expected.raster));
        const long kb = s.program().resident_kb();
        if (sweep == 11)
            settled_kb = kb;
        if (sweep > 11)
            largest_kb = std::max(largest_kb, kb);
    }
    note("resident memory after 10 sweeps " + std::to_string(settled_kb) + " kB, largest later " +
         std::to_string(largest_kb) + " kB");
#ifndef ONDREL_E2E_SANITIZED
    // (A sanitized program holds freed memory in quarantine: there it grows by design.)
    EXPECT_LE(largest_kb, settled_kb + 64) << "resident memory grows over the sweeps";
#endif
}

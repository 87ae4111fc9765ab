// How the program ends, however it is ended: SIGTERM, SIGINT, SIGHUP and
// Ctrl+Alt+End at random moments (during start-up, sweeps and waits), many
// times each, with no crash, core or hang; a signal during a sweep after its
// whole picture is shown; a destroyed window and a lost X server with status
// 1 and one line; no shared-memory segment open to other users while it runs
// nor left behind afterwards, SIGKILL included. Also what the desktop and the
// user see of it: the window's class, icon and process id, the panel in a
// comma locale, which keys start a sweep, and a start-up failure that does
// not blame a reachable display.
#include "tests/e2e/checks.h"
#include "tests/e2e/expected.h"
#include "tests/e2e/panel.h"
#include "tests/e2e/session.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;

namespace {

// Reports what the test saw, for the run's log.
void note(const std::string& what)
{
    std::cout << "[ note     ] " << what << std::endl;
}

// Xlib is used from several threads at once, one connection each.
const bool xlib_threads = XInitThreads() != 0;

// The seed of the random moments: ONDREL_E2E_SEED if set, else the time.
unsigned random_seed()
{
    const char* given = std::getenv("ONDREL_E2E_SEED");
    if (given && *given)
        return (unsigned)std::strtoul(given, nullptr, 10);
    return (unsigned)std::chrono::system_clock::now().time_since_epoch().count();
}

// Seconds since the epoch, taken before a program starts.
long epoch_now()
{
    return (long)std::time(nullptr);
}

// Ends once nothing created by pid (started at started) remains in the segment list, or after
// timeout_s; the segments still there.
std::vector<SharedSegment> segments_left_by(pid_t pid, long started, double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    std::vector<SharedSegment> left = shared_segments_of(pid, started);
    while (!left.empty() && now_seconds() < end) {
        sleep_ms(10);
        left = shared_segments_of(pid, started);
    }
    return left;
}

// The segments that another user could read or write (group or other bits).
std::vector<SharedSegment> open_to_others(const std::vector<SharedSegment>& segments)
{
    std::vector<SharedSegment> open;
    for (const SharedSegment& s : segments)
        if (s.mode & 077)
            open.push_back(s);
    return open;
}

// Describes segments for a failure message.
std::string describe(const std::vector<SharedSegment>& segments)
{
    std::string text;
    for (const SharedSegment& s : segments) {
        char line[96];
        std::snprintf(line, sizeof line, "[id %d mode %o size %lu attached %d] ", s.id, s.mode, s.size,
                      s.attached);
        text += line;
    }
    return text;
}

// True when a capture of the top rows shows the panel's two fixed lines.
bool shows_panel(XClient& x, WindowId window)
{
    Picture p;
    if (!x.capture(window, p, 120))
        return false;
    const std::vector<std::string> lines = read_panel(p);
    return lines[5] == "Use Cursor Keys" && lines[6] == "ESC to Quit";
}

// The program's window on this connection, once it exists; 0 if the program
// ended first or timeout_s passed.
WindowId wait_window(XClient& x, Program& program, double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    while (program.running() && now_seconds() < end) {
        if (const WindowId w = x.find_window("Ondrel"))
            return w;
        sleep_ms(2);
    }
    return 0;
}

// Waits until the window shows a finished picture; false on timeout or exit.
bool wait_first_picture(XClient& x, Program& program, WindowId window, double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    while (program.running() && now_seconds() < end) {
        if (shows_panel(x, window))
            return true;
        sleep_ms(3);
    }
    return false;
}

// Presses Ctrl+Alt+End and lets go, as a user does.
void ctrl_alt_end(XClient& x)
{
    x.key(XK_Control_L, true);
    x.key(XK_Alt_L, true);
    x.key(XK_End, true);
    x.key(XK_End, false);
    x.key(XK_Alt_L, false);
    x.key(XK_Control_L, false);
}

// What ends the program in a run.
struct Ending {
    const char* name;
    int signal;       // sent with kill(), or 0 for the key chord
    int ended_by;     // the signal it must end by
};

// Names an ending in test names and messages.
void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

const Ending ENDINGS[] = {{"SIGTERM", SIGTERM, SIGTERM},
                          {"SIGINT", SIGINT, SIGINT},
                          {"SIGHUP", SIGHUP, SIGHUP},
                          {"CtrlAltEnd", 0, SIGTERM}};

enum class Moment { start_up, sweeping, waiting };
const char* const MOMENT_NAMES[] = {"start-up", "sweep", "wait"};

// The outcome of one run, for the tally and for failure messages.
struct RunResult {
    bool ok = true;
    std::string failure;
    Moment moment = Moment::start_up;
    bool before_window = false;  // signalled before the window existed
    double seconds_to_end = 0.0;
};

// One run: start the program in the worker's server, end it at a random
// moment, and check how it ended and what it left.
RunResult run_once(XServer& server, const Ending& ending, std::mt19937& random)
{
    RunResult r;
    r.moment = (Moment)(random() % 3);
    LaunchOptions o;
    o.display = server.name();
    const long started = epoch_now();
    Program program(program_path(), o);
    XClient& x = server.client();
    auto fail = [&r](const std::string& why) {
        r.ok = false;
        r.failure = why;
        return r;
    };

    WindowId window = 0;
    if (r.moment == Moment::start_up) {
        // Anywhere in the first 60 ms: loading, the library's start, the
        // window, the network's construction or the first sweep. The key
        // chord needs the window and is only seen once the keyboard is
        // installed, so it is aimed after the window appears.
        if (ending.signal == 0) {
            window = wait_window(x, program, 60.0);
            if (!window)
                return fail("no window: " + describe(program.exit_info()) + "; " + program.output());
            x.focus(window);
        }
        sleep_ms((int)(random() % 60));
        r.before_window = ending.signal != 0 && x.find_window("Ondrel") == 0;
    } else {
        window = wait_window(x, program, 60.0);
        if (!window || !wait_first_picture(x, program, window, 60.0))
            return fail("no first picture: " + describe(program.exit_info()) + "; " + program.output());
        x.focus(window);
        if (r.moment == Moment::sweeping) {
            x.key(XK_space, true);
            x.key(XK_space, false);
            // A sweep takes a few tens of ms: somewhere in it, or just after.
            sleep_ms((int)(random() % 40));
        } else {
            sleep_ms((int)(random() % 60));
        }
    }

    // While it runs, no segment of its is open to other users.
    const std::vector<SharedSegment> open = open_to_others(shared_segments_of(program.pid(), started));
    if (!open.empty())
        return fail("shared memory open to other users while running: " + describe(open));

    const double sent = now_seconds();
    if (ending.signal != 0) {
        program.signal(ending.signal);
    } else {
        // A chord before the keyboard is installed is not seen: press it
        // again every 100 ms until the program ends.
        double next = 0.0;
        while (program.running() && now_seconds() - sent < 30.0) {
            if (now_seconds() >= next) {
                ctrl_alt_end(x);
                next = now_seconds() + 0.1;
            }
            sleep_ms(2);
        }
    }
    if (!program.wait_exit(30.0))
        return fail(std::string("still running 30 s after ") + ending.name);
    r.seconds_to_end = now_seconds() - sent;
    const ExitInfo& e = program.exit_info();
    if (!e.signalled || e.signal != ending.ended_by || e.core)
        return fail(describe(e) + ", not ended by signal " + std::to_string(ending.ended_by) +
                    "; output: \"" + program.output() + "\"");
    if (!program.output().empty())
        return fail("printed \"" + program.output() + "\"");
    const std::vector<SharedSegment> left = segments_left_by(program.pid(), started, 10.0);
    if (!left.empty())
        return fail("shared memory left behind: " + describe(left));
    return r;
}

// Runs per ending, and concurrent workers (each with its own X server; ctest
// counts each test of this file as two processors).
const int RUNS = 200;
const int WORKERS = 2;

// Deadline for a picture or a sweep in a session: long, since a loaded
// machine leaves a low-priority program little CPU.
const double STATE_DEADLINE_S = 120.0;

class EndingSignal : public ::testing::TestWithParam<Ending> {};

}  // namespace

// 200 runs, each ended at a random moment: always by the signal itself (a
// shell shows 128 + its number), never with a core, a hang, a message, or a
// segment left.
TEST_P(EndingSignal, EndsCleanlyEveryTimeAtRandomMoments)
{
    ASSERT_TRUE(xlib_threads);
    const Ending& ending = GetParam();
    const unsigned seed = random_seed();
    note(std::string(ending.name) + ": seed " + std::to_string(seed) +
         " (set ONDREL_E2E_SEED to repeat the moments)");
    std::mutex lock;
    std::vector<RunResult> results;
    std::vector<std::string> setup_failures;
    std::atomic<int> next_run{0};
    auto worker = [&](int index) {
        std::mt19937 random(seed + (unsigned)index * 7919u);
        try {
            XServer server;
            for (int run = next_run++; run < RUNS; run = next_run++) {
                RunResult r = run_once(server, ending, random);
                if (!r.ok)
                    r.failure = "run " + std::to_string(run + 1) + " (" + MOMENT_NAMES[(int)r.moment] +
                                "): " + r.failure;
                std::lock_guard<std::mutex> hold(lock);
                results.push_back(r);
            }
        } catch (const std::exception& error) {
            std::lock_guard<std::mutex> hold(lock);
            setup_failures.push_back(error.what());
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < WORKERS; ++i)
        workers.emplace_back(worker, i);
    for (std::thread& t : workers)
        t.join();

    ASSERT_TRUE(setup_failures.empty()) << setup_failures.front();
    int passed = 0;
    int at[3] = {0, 0, 0};
    int before_window = 0;
    double slowest = 0.0;
    for (const RunResult& r : results) {
        if (r.ok) {
            ++passed;
            ++at[(int)r.moment];
            before_window += r.before_window ? 1 : 0;
            slowest = std::max(slowest, r.seconds_to_end);
        } else {
            ADD_FAILURE() << r.failure;
        }
    }
    note(std::string(ending.name) + ": " + std::to_string(passed) + " of " + std::to_string(RUNS) +
         " runs ended cleanly (start-up " + std::to_string(at[0]) + " of which " +
         std::to_string(before_window) + " before the window existed, sweep " + std::to_string(at[1]) +
         ", wait " + std::to_string(at[2]) + "); slowest end " + std::to_string(slowest) + " s");
    ::testing::Test::RecordProperty("passed", passed);
    EXPECT_EQ((int)results.size(), RUNS);
    EXPECT_EQ(passed, RUNS);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::ValuesIn(ENDINGS),
                         [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

// A signal in the middle of a slowed sweep: the sweep runs to its end, and
// the last picture the window showed before it went (kept by the X server,
// see WindowKeeper) is the sweep's whole picture, the model's second sweep to
// the pixel, with its panel; then the program ends by the signal.
TEST(SignalDuringASweep, ShowsTheWholePictureThenEnds)
{
    ModelReplay model;
    const ExpectedSweep first = model.sweep(28.0f, 30.0f);
    const ExpectedSweep second = model.sweep(28.0f, 30.0f);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Session s(true);
        ASSERT_TRUE(s.next_picture(STATE_DEADLINE_S));
        ASSERT_TRUE(same_outside_text(s.picture(), first.raster));
        WindowKeeper kept(s.x(), s.window());
        ASSERT_TRUE(kept.ok()) << "the X server cannot keep the window (no Composite extension?)";
        s.slow(true);
        s.tap(XK_x);
        ASSERT_TRUE(s.wait_sweeping(STATE_DEADLINE_S));
        s.program().signal(sig);
        ASSERT_TRUE(s.program().wait_exit(STATE_DEADLINE_S)) << "still running after the sweep";
        s.slow(false);
        const ExitInfo& e = s.program().exit_info();
        EXPECT_TRUE(e.signalled && e.signal == sig && !e.core) << describe(e);
        EXPECT_EQ(s.program().output(), "");
        Picture last;
        ASSERT_TRUE(kept.capture(last));
        EXPECT_TRUE(same_outside_text(last, second.raster));
        EXPECT_TRUE(panel_matches(read_panel(last), second, 28.0f, 30.0f));
    }
}

// Brings the program to its wait or, slowed, into a sweep; false if it never
// gets there.
static bool come_to(Session& s, bool sweeping)
{
    if (!s.next_picture(STATE_DEADLINE_S))
        return false;
    if (!sweeping)
        return true;
    s.slow(true);
    s.tap(XK_x);
    return s.wait_sweeping(STATE_DEADLINE_S);
}

// Another client destroys the window while the program waits and while it
// sweeps: it ends with status 1 and one line that says why, no X error dump.
TEST(DestroyedWindow, EndsWithStatusOneAndOneLine)
{
    for (const bool sweeping : {false, true}) {
        SCOPED_TRACE(sweeping ? "during a sweep" : "while waiting");
        const long started = epoch_now();
        Session s(sweeping);
        ASSERT_TRUE(come_to(s, sweeping));
        destroy_window(s.x(), s.window());
        ASSERT_TRUE(s.program().wait_exit(30.0)) << "still running without its window";
        s.slow(false);
        EXPECT_TRUE(exited_with(s.program(), 1));
        EXPECT_EQ(s.program().output(), "The window was destroyed by another X client; ending.\n");
        EXPECT_TRUE(segments_left_by(s.program().pid(), started, 10.0).empty());
    }
}

// The X server dies under the program, while it waits and while it sweeps:
// status 1 and the line that names the server, and no segment left.
TEST(LostXServer, EndsWithStatusOneAndSaysSo)
{
    for (const bool sweeping : {false, true}) {
        SCOPED_TRACE(sweeping ? "during a sweep" : "while waiting");
        const long started = epoch_now();
        Session s(sweeping);
        ASSERT_TRUE(come_to(s, sweeping));
        const std::string name = s.server().name();
        s.server().kill_now();
        s.slow(false);
        ASSERT_TRUE(s.program().wait_exit(30.0)) << "still running without its X server";
        EXPECT_TRUE(exited_with(s.program(), 1));
        EXPECT_EQ(s.program().output(), "Lost the connection to the X server " + name + "; ending.\n");
        EXPECT_TRUE(segments_left_by(s.program().pid(), started, 10.0).empty());
    }
}

// ipcs while the program runs and after it has ended, for every way of
// ending: while it runs, its one segment has mode 600 and is already marked
// for removal ("dest"); once it has ended, however, ipcs lists neither that
// segment nor any other that it created.
TEST(SharedMemory, PrivateWhileRunningAndGoneAfterEveryEnding)
{
    enum class How { escape, sigterm, sigkill, lost_server, destroyed_window };
    const struct {
        const char* name;
        How how;
    } cases[] = {{"Escape", How::escape},
                 {"SIGTERM", How::sigterm},
                 {"SIGKILL", How::sigkill},
                 {"X server killed", How::lost_server},
                 {"window destroyed", How::destroyed_window}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long started = epoch_now();
        Session s;
        ASSERT_TRUE(s.next_picture(STATE_DEADLINE_S));
        const pid_t pid = s.program().pid();
        const std::vector<SharedSegment> mine = shared_segments_of(pid, started);
        ASSERT_EQ(mine.size(), 1u) << describe(mine);
        EXPECT_EQ(mine[0].mode & 0777, 0600u) << describe(mine);
        EXPECT_NE(mine[0].mode & 01000, 0u) << "not marked for removal: " << describe(mine);
        const std::string during = run_with_display(s.server().name(), "ipcs -m");
        const std::string row_id = std::to_string(mine[0].id);
        bool listed = false;
        std::istringstream rows(during);
        for (std::string row; std::getline(rows, row);) {
            std::istringstream f(row);
            std::string key, id, owner, perms, bytes, attached, status;
            if (f >> key >> id >> owner >> perms >> bytes >> attached >> status && id == row_id) {
                listed = true;
                EXPECT_EQ(perms, "600") << row;
                EXPECT_EQ(status, "dest") << row;
            }
        }
        EXPECT_TRUE(listed) << "ipcs -m does not list segment " << row_id << ":\n" << during;
        switch (c.how) {
        case How::escape: s.press({XK_Escape}); break;
        case How::sigterm: s.program().signal(SIGTERM); break;
        case How::sigkill: s.program().signal(SIGKILL); break;
        case How::lost_server: s.server().kill_now(); break;
        case How::destroyed_window: destroy_window(s.x(), s.window()); break;
        }
        ASSERT_TRUE(s.program().wait_exit(30.0));
        EXPECT_TRUE(segments_left_by(pid, started, 10.0).empty()) << describe(shared_segments_of(pid, started));
        const std::string after = run_with_display("", "ipcs -m -p");
        std::istringstream lines(after);
        for (std::string row; std::getline(lines, row);) {
            std::istringstream f(row);
            std::string id;
            if (f >> id) {
                EXPECT_NE(id, row_id) << "ipcs -m -p still lists: " << row;
            }
        }
    }
}

// What the desktop reads from the window, as xprop shows it: the class
// that the menu entry's StartupWMClass names, the process id, and the
// program's own icon in three sizes.
TEST(Desktop, WindowCarriesTheProgramsClassPidAndIcon)
{
    Session s;
    ASSERT_TRUE(s.next_picture(STATE_DEADLINE_S));
    const std::string id = std::to_string(s.window());
    const std::string display = s.server().name();
    EXPECT_EQ(run_with_display(display, "xprop -id " + id + " WM_CLASS"),
              "WM_CLASS(STRING) = \"ondrel\", \"Ondrel\"\n");
    EXPECT_EQ(run_with_display(display, "xprop -id " + id + " _NET_WM_PID"),
              "_NET_WM_PID(CARDINAL) = " + std::to_string(s.program().pid()) + "\n");
    EXPECT_NE(run_with_display(display, "xprop -id " + id + " WM_CLIENT_MACHINE").find("(STRING) = \""),
              std::string::npos);
    const std::string icon = run_with_display(display, "xprop -id " + id + " _NET_WM_ICON");
    for (const char* size : {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (48 x 48)"})
        EXPECT_NE(icon.find(size), std::string::npos) << size << " missing:\n" << icon.substr(0, 300);
    EXPECT_NE(run_with_display(display, "xprop -id " + id + " WM_HINTS").find("bitmap id # to use for icon"),
              std::string::npos);
}

// With a locale whose decimal separator is a comma, the panel shows points,
// also after the keyboard mapping changes (the library then sets the
// process's locale from the environment again).
TEST(Locale, PanelShowsPointsInACommaLocale)
{
    ModelReplay model;
    Session s(false, {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
    ASSERT_TRUE(s.next_picture(STATE_DEADLINE_S));
    EXPECT_TRUE(panel_matches(s.panel(), model.sweep(28.0f, 30.0f), 28.0f, 30.0f));
    double seconds = 0.0;
    EXPECT_TRUE(read_sim_time(s.panel()[0], seconds)) << s.panel()[0];

    // Give an unused keycode a keysym: every client gets a MappingNotify.
    Display* d = s.x().display();
    int low = 0, high = 0;
    XDisplayKeycodes(d, &low, &high);
    KeySym sym = XK_F35;
    XChangeKeyboardMapping(d, high, 1, &sym, 1);
    XSync(d, False);
    s.press({XK_Up});
    ASSERT_TRUE(s.next_picture(STATE_DEADLINE_S));
    s.release({XK_Up});
    EXPECT_TRUE(panel_matches(s.panel(), model.sweep(28.5f, 30.0f), 28.5f, 30.0f));
    EXPECT_TRUE(read_sim_time(s.panel()[0], seconds)) << s.panel()[0];
}

// Modifier and lock keys alone start no sweep; the keypad's arrows start
// one but change no setting (they are not the cursor keys).
TEST(Keys, ModifiersAloneStartNoSweepAndKeypadArrowsChangeNothing)
{
    Session s;
    ASSERT_TRUE(s.next_picture(STATE_DEADLINE_S));
    for (const KeySymbol k : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Super_L,
                              XK_Caps_Lock, XK_Caps_Lock, XK_Num_Lock, XK_Num_Lock, XK_Menu})
        s.tap(k);
    EXPECT_TRUE(s.stays_waiting(0.5)) << "a modifier key alone started a sweep";
    for (const KeySymbol k : {XK_KP_Up, XK_KP_Down, XK_KP_Left, XK_KP_Right}) {
        s.press({k});
        ASSERT_TRUE(s.next_picture(STATE_DEADLINE_S)) << "a keypad arrow started no sweep";
        s.release({k});
        EXPECT_EQ(s.current_line(), current_text(28.0f));
        EXPECT_EQ(s.syn_str_line(), syn_str_text(30.0f));
    }
}

// A bad line in the library's own configuration file, with a working
// display: the message points at the configuration, not at the display.
TEST(StartUp, BadLibraryConfigurationDoesNotBlameTheDisplay)
{
    XServer server;
    char home[] = "/tmp/ondrel-e2e-home-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    const std::string rc = std::string(home) + "/.allegrorc";
    {
        std::ofstream out(rc);
        out << "[system]\nsystem = XXXX\n";
    }
    LaunchOptions o;
    o.display = server.name();
    o.environment = {std::string("HOME=") + home};
    Program p(program_path(), o);
    const bool ended = p.wait_exit(30.0);
    std::remove(rc.c_str());
    rmdir(home);
    ASSERT_TRUE(ended) << "still running";
    EXPECT_TRUE(exited_with(p, 1));
    EXPECT_EQ(p.output().find("is there an X display"), std::string::npos) << p.output();
    EXPECT_NE(p.output().find("X display is reachable"), std::string::npos) << p.output();
    EXPECT_NE(p.output().find("~/.allegrorc"), std::string::npos) << p.output();
}

// How the program ends, however it is ended: SIGTERM, SIGINT, SIGHUP and
// Ctrl+Alt+End at random moments (during start-up, sweeps and waits), many
// times each, with no crash, core or hang; a signal that the program was
// started with ignored ends nothing, at any moment; signals at random
// moments of start-up whatever the X server does (answers, never answers, is
// stopped) or with a configuration file the library cannot read; a signal
// during a sweep after its whole picture is shown; a destroyed window and a
// lost X server with status 1 and one line, and never the one for the
// other, at random moments; no shared-memory segment open to other users
// while it runs nor left behind afterwards, SIGKILL included, and no
// process. Also what the desktop and the user see of it: the window's class,
// icon and process id, the panel in a comma locale, which keys start a sweep.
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
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;

namespace {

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

// The segments that another user could read or write (group or other bits).
std::vector<SharedSegment> open_to_others(const std::vector<SharedSegment>& segments)
{
    std::vector<SharedSegment> open;
    for (const SharedSegment& s : segments)
        if (s.mode & 077)
            open.push_back(s);
    return open;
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
        while (program.running() && now_seconds() - sent < STATE_DEADLINE_S) {
            if (now_seconds() >= next) {
                ctrl_alt_end(x);
                next = now_seconds() + 0.1;
            }
            sleep_ms(2);
        }
    }
    if (!program.wait_exit(STATE_DEADLINE_S))
        return fail("still running " + std::to_string((int)STATE_DEADLINE_S) + " s after " + ending.name);
    r.seconds_to_end = now_seconds() - sent;
    const ExitInfo& e = program.exit_info();
    if (!e.signalled || e.signal != ending.ended_by || e.core)
        return fail(describe(e) + ", not ended by signal " + std::to_string(ending.ended_by) +
                    "; output: \"" + program.output() + "\"");
    if (!program.output().empty())
        return fail("printed \"" + program.output() + "\"");
    const ::testing::AssertionResult left = nothing_left_behind(program, started);
    if (!left)
        return fail(left.message());
    return r;
}

// Runs per ending, and concurrent workers (each with its own X server; ctest
// counts each test of this file as two processors).
const int RUNS = 200;
const int WORKERS = 2;

// Runs runs on WORKERS threads at once. Each thread makes what its runs
// need once (make(), which returns it in a unique_ptr: X servers, say) and
// then does one run after another (run(what, random, index), which gives a
// result of type Result), with a generator seeded from seed and its own
// number. A thread whose make() throws gives its message in setup_failures.
template <class Result, class Make, class Run>
std::vector<Result> run_in_workers(unsigned seed, int runs, Make make, Run run,
                                   std::vector<std::string>& setup_failures)
{
    std::mutex lock;
    std::vector<Result> results;
    std::atomic<int> next_run{0};
    auto worker = [&](int index) {
        std::mt19937 random(seed + (unsigned)index * 7919u);
        try {
            auto what = make();
            for (int i = next_run++; i < runs; i = next_run++) {
                Result r = run(*what, random, i);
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
    return results;
}

class EndingSignal : public ::testing::TestWithParam<Ending> {};

}  // namespace

// 200 runs, each ended at a random moment: always by the signal itself (a
// shell shows 128 + its number), never with a core, a hang, a message, or a
// segment left.
TEST_P(EndingSignal, EndsCleanlyEveryTimeAtRandomMoments)
{
    ASSERT_TRUE(xlib_threads);
    adopt_orphans();
    const Ending& ending = GetParam();
    const unsigned seed = random_seed();
    note(std::string(ending.name) + ": seed " + std::to_string(seed) +
         " (set ONDREL_E2E_SEED to repeat the moments)");
    std::vector<std::string> setup_failures;
    const std::vector<RunResult> results = run_in_workers<RunResult>(
        seed, RUNS, [] { return std::make_unique<XServer>(); },
        [&ending](XServer& server, std::mt19937& random, int run) {
            RunResult r = run_once(server, ending, random);
            if (!r.ok)
                r.failure =
                    "run " + std::to_string(run + 1) + " (" + MOMENT_NAMES[(int)r.moment] + "): " + r.failure;
            return r;
        },
        setup_failures);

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

namespace {

// What start-up meets in a run of StartUpSignal.
enum class StartUpCase { answering, silent, stopped_before, stopped_during, bad_config };
const char* const START_UP_CASE_NAMES[] = {"an answering server", "a silent display",
                                           "a server stopped before the start",
                                           "a server stopped during start-up",
                                           "a configuration file that is not text"};
const int START_UP_CASES = 5;
const int START_UP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// A worker's world for StartUpSignal: a server that answers, one to stop,
// a display that never answers, and a library configuration of random bytes.
struct StartUpWorld {
    XServer answering;
    XServer stoppable;
    SilentDisplay silent;
    TemporaryDirectory config;
    StartUpWorld()
    {
        std::mt19937 bytes(7);
        std::string garbage(1 << 20, '\0');
        for (char& c : garbage)
            c = (char)(bytes() & 0xFF);
        config.write("allegro.cfg", garbage);
    }
};

// The outcome of one run of StartUpSignal or RightReason.
struct Outcome {
    bool ok = true;
    std::string failure;
    int kind = 0;                // the case met
    bool by_signal = false;      // ended by the signal (else as the case allows)
    double seconds_to_end = 0.0;
};

// The line said about a display that does not answer.
std::string silent_line(const std::string& display)
{
    return "The X server at " + display + " does not answer; waiting for it.\n";
}

// Runs runs of run(world, random, index) on the workers, each with a World
// of its own, with the seeded moments (the seed is noted); reports every run
// that failed, by its number and the kind of case it met (kind_names), and
// gives every outcome.
template <class World, class Run>
std::vector<Outcome> random_runs(int runs, const char* const* kind_names, Run run)
{
    adopt_orphans();
    const unsigned seed = random_seed();
    note("seed " + std::to_string(seed) + " (set ONDREL_E2E_SEED to repeat the moments)");
    std::vector<std::string> setup_failures;
    const std::vector<Outcome> results = run_in_workers<Outcome>(
        seed, runs, [] { return std::make_unique<World>(); },
        [&](World& world, std::mt19937& random, int index) {
            Outcome r = run(world, random, index);
            if (!r.ok)
                r.failure = "run " + std::to_string(index + 1) + " (" + kind_names[r.kind] + "): " + r.failure;
            return r;
        },
        setup_failures);
    for (const std::string& failure : setup_failures)
        ADD_FAILURE() << failure;
    for (const Outcome& r : results)
        if (!r.ok)
            ADD_FAILURE() << r.failure;
    EXPECT_EQ((int)results.size(), runs);
    return results;
}

// "N of M runs ..." with the passed runs counted by kind, for the log.
std::string tally(const std::vector<Outcome>& results, const char* const* kind_names, int kinds,
                  const std::string& what)
{
    std::vector<int> met((size_t)kinds, 0);
    int passed = 0;
    for (const Outcome& r : results)
        if (r.ok) {
            ++passed;
            ++met[(size_t)r.kind];
        }
    std::string text = std::to_string(passed) + " of " + std::to_string(results.size()) + " runs " + what + " (";
    for (int k = 0; k < kinds; ++k)
        text += std::string(k ? ", " : "") + kind_names[k] + " " + std::to_string(met[(size_t)k]);
    return text + ")";
}

// One run: the program meets a start-up case and gets a signal at a random
// moment of it; it must end by the signal (with a configuration file that is
// not text, perhaps by its message first), say nothing else, leave nothing.
Outcome run_start_up_once(StartUpWorld& world, std::mt19937& random)
{
    Outcome r;
    const StartUpCase c = (StartUpCase)(random() % START_UP_CASES);
    r.kind = (int)c;
    const int sig = START_UP_SIGNALS[random() % 3];
    const bool stopped = c == StartUpCase::stopped_before || c == StartUpCase::stopped_during;
    LaunchOptions o;
    o.display = c == StartUpCase::silent ? world.silent.name()
                : stopped                ? world.stoppable.name()
                                         : world.answering.name();
    if (c == StartUpCase::bad_config)
        o.environment = {"ALLEGRO=" + world.config.path()};
    if (c == StartUpCase::stopped_before)
        world.stoppable.stop();
    const long started = epoch_now();
    Program program(program_path(), o);
    if (c == StartUpCase::stopped_during) {
        sleep_ms((int)(random() % 150));
        world.stoppable.stop();
        sleep_ms((int)(random() % 150));
    } else {
        // The check of the configuration takes a few ms at most.
        sleep_ms((int)(random() % (c == StartUpCase::bad_config ? 8 : 250)));
    }
    const double sent = now_seconds();
    program.signal(sig);
    const bool ended = program.wait_exit(STATE_DEADLINE_S);
    r.seconds_to_end = now_seconds() - sent;
    world.stoppable.resume();
    auto fail = [&r](const std::string& why) {
        r.ok = false;
        r.failure = why;
        return r;
    };
    if (!ended)
        return fail("still running " + std::to_string((int)STATE_DEADLINE_S) + " s after " + strsignal(sig));
    const ExitInfo& e = program.exit_info();
    const std::string error = program.standard_error();
    const std::string config_line =
        "The graphics library cannot read its configuration file " + world.config.path() + "/allegro.cfg: ";
    r.by_signal = e.signalled && e.signal == sig && !e.core;
    const bool said_config = c == StartUpCase::bad_config && error.compare(0, config_line.size(), config_line) == 0;
    if (r.by_signal) {
        // A signal that comes after the configuration's message, while the
        // program ends with it, may still end it first.
        if (!error.empty() && !said_config && !(c != StartUpCase::answering && error == silent_line(o.display)))
            return fail("said \"" + error + "\"");
    } else if (!(said_config && e.exited && e.status == 1)) {
        return fail(describe(e) + ", not ended by " + strsignal(sig) + "; said \"" + error + "\"");
    }
    if (!program.standard_output().empty())
        return fail("printed \"" + program.standard_output() + "\" on standard output");
    const ::testing::AssertionResult left = nothing_left_behind(program, started);
    if (!left)
        return fail(left.message());
    if (world.config.names() != std::vector<std::string>{"allegro.cfg"})
        return fail("files left beside its configuration");
    return r;
}

}  // namespace

// 100 runs: a signal at a random moment of start-up, with a server that
// answers, a display that never answers, a server stopped before or during
// start-up (it stays stopped until the program has ended), or a library
// configuration file that is not text: the program always ends by the
// signal (or, with that file, by its message), at once, whatever the server
// or the library does, and leaves nothing behind.
TEST(StartUpSignal, EndsByTheSignalAtRandomMomentsWhateverTheServerDoes)
{
    ASSERT_TRUE(xlib_threads);
    const std::vector<Outcome> results = random_runs<StartUpWorld>(
        100, START_UP_CASE_NAMES,
        [](StartUpWorld& world, std::mt19937& random, int) { return run_start_up_once(world, random); });
    int by_message = 0, slower_than_a_second = 0;
    double slowest = 0.0;
    for (const Outcome& r : results)
        if (r.ok) {
            by_message += r.by_signal ? 0 : 1;
            slower_than_a_second += r.seconds_to_end > 1.0 ? 1 : 0;
            slowest = std::max(slowest, r.seconds_to_end);
        }
    note(tally(results, START_UP_CASE_NAMES, START_UP_CASES, "ended cleanly") + "; " + std::to_string(by_message) +
         " by the configuration's message before the signal; slowest end " + std::to_string(slowest) + " s, " +
         std::to_string(slower_than_a_second) + " slower than 1 s");
}

namespace {

// How the program loses its server or window in a run of RightReason.
enum class Loss { window_destroyed, server_terminated, server_killed, server_reset };
const char* const LOSS_NAMES[] = {"window destroyed", "server terminated", "server killed",
                                  "server reset (SIGHUP)"};

// A worker's server for the destroyed windows; a lost server is a new one
// each time.
struct ReasonWorld {
    XServer kept;
};

// One run: the window is destroyed by another client, or the server goes
// away, at a random moment once the window is there (in the first sweep, a
// later one or a wait); the program must end with status 1 and the line of
// the right reason.
Outcome run_reason_once(ReasonWorld& world, std::mt19937& random, bool destroy_window_now)
{
    Outcome r;
    const Loss loss = destroy_window_now ? Loss::window_destroyed : (Loss)(1 + random() % 3);
    r.kind = (int)loss;
    std::unique_ptr<XServer> fresh;
    if (loss != Loss::window_destroyed)
        fresh = std::make_unique<XServer>();
    XServer& server = fresh ? *fresh : world.kept;
    const std::string name = server.name();
    LaunchOptions o;
    o.display = name;
    const long started = epoch_now();
    Program program(program_path(), o);
    auto fail = [&r](const std::string& why) {
        r.ok = false;
        r.failure = why;
        return r;
    };
    XClient& x = server.client();
    const WindowId window = wait_window(x, program, 60.0);
    if (!window)
        return fail("no window: " + describe(program.exit_info()) + "; " + program.output());
    switch (random() % 3) {
    case 0:  // start-up: the first sweep, or just after it
        sleep_ms((int)(random() % 60));
        break;
    case 1:  // in a later sweep, or just after it
        if (!wait_first_picture(x, program, window, 60.0))
            return fail("no first picture: " + describe(program.exit_info()) + "; " + program.output());
        x.focus(window);
        x.key(XK_space, true);
        x.key(XK_space, false);
        sleep_ms((int)(random() % 40));
        break;
    default:  // while it waits
        if (!wait_first_picture(x, program, window, 60.0))
            return fail("no first picture: " + describe(program.exit_info()) + "; " + program.output());
        sleep_ms((int)(random() % 60));
        break;
    }
    switch (loss) {
    case Loss::window_destroyed: destroy_window(x, window); break;
    case Loss::server_terminated: server.end_with(SIGTERM); break;
    case Loss::server_killed: server.kill_now(); break;
    case Loss::server_reset:
        // The server closes every connection, ours too, and starts afresh.
        x.close();
        kill(server.pid(), SIGHUP);
        break;
    }
    if (!program.wait_exit(STATE_DEADLINE_S))
        return fail("still running " + std::to_string((int)STATE_DEADLINE_S) + " s after the " + LOSS_NAMES[r.kind]);
    const std::string want = loss == Loss::window_destroyed
                                 ? "The window was destroyed by another X client; ending.\n"
                                 : "Lost the connection to the X server " + name + "; ending.\n";
    if (!exited_with(program, 1) || program.standard_error() != want || !program.standard_output().empty())
        return fail(describe(program.exit_info()) + "; said \"" + program.standard_error() + "\", not \"" +
                    want + "\"");
    const ::testing::AssertionResult left = nothing_left_behind(program, started);
    if (!left)
        return fail(left.message());
    return r;
}

}  // namespace

// 100 windows destroyed by another client and 100 servers gone (terminated,
// killed or reset, which drops every connection), each at a random moment
// once the window is there: every time the program ends with status 1 and
// the line of the right reason (a server going away destroys every window
// before it closes its connections, which must not read as a destroyed
// window), and leaves nothing behind.
TEST(RightReason, LostServerAndDestroyedWindowAreNeverMistaken)
{
    ASSERT_TRUE(xlib_threads);
    const std::vector<Outcome> results =
        random_runs<ReasonWorld>(200, LOSS_NAMES, [](ReasonWorld& world, std::mt19937& random, int run) {
            return run_reason_once(world, random, run % 2 == 0);
        });
    note(tally(results, LOSS_NAMES, 4, "said the right reason"));
}

// A signal that the program is started with ignored (SIGHUP under nohup,
// SIGINT in a script's background job) stays ignored: sent again and again
// through start-up, while the program waits and during a sweep, it neither
// ends the program nor stops its sweeps; SIGTERM still ends it by itself,
// and nothing is left.
TEST(IgnoredSignal, NeverEndsTheProgramAndSigtermStillDoes)
{
    adopt_orphans();
    for (const int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        SessionOptions o;
        o.ignored_signals = {sig};
        const long started = epoch_now();
        Session s(o);
        // Start-up: the library puts handlers of its own on some signals.
        const double end = now_seconds() + STATE_DEADLINE_S;
        while (s.program().running() && s.program().pictures_shown() == 0 && now_seconds() < end) {
            s.program().signal(sig);
            sleep_ms(3);
        }
        ASSERT_TRUE(s.next_picture()) << describe(s.program().exit_info());
        for (int i = 0; i < 3; ++i)
            s.program().signal(sig);
        EXPECT_TRUE(s.stays_waiting(0.3)) << describe(s.program().exit_info());
        s.slow(true);
        s.tap(XK_x);
        ASSERT_TRUE(s.wait_sweeping()) << describe(s.program().exit_info());
        s.program().signal(sig);
        ASSERT_TRUE(s.next_picture())
            << "the sweep's picture was not shown: " << describe(s.program().exit_info());
        s.slow(false);
        EXPECT_TRUE(s.stays_waiting(0.3)) << describe(s.program().exit_info());
        EXPECT_EQ(s.program().pictures_shown(), 2u);

        s.program().signal(SIGTERM);
        ASSERT_TRUE(s.program().wait_exit(STATE_DEADLINE_S)) << "still running after SIGTERM";
        const ExitInfo& e = s.program().exit_info();
        EXPECT_TRUE(e.signalled && e.signal == SIGTERM && !e.core) << describe(e);
        EXPECT_EQ(s.program().output(), "");
        EXPECT_TRUE(nothing_left_behind(s.program(), started));
    }
}

// A signal in the middle of a sweep, slowed until then: the sweep runs to
// its end, and the last picture the window showed before it went (kept by
// the X server, see WindowKeeper) is the sweep's whole picture, the model's
// second sweep to the pixel, with its panel; then the program ends by the
// signal. The sweep's rest takes some 25 ms; on a machine so loaded that it
// takes more than the program's grace, the program ends by the signal
// without the library's shut-down, and then the window shows a whole
// picture still, the first sweep's or the second's.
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
        s.slow(false);
        ASSERT_TRUE(s.program().wait_exit(STATE_DEADLINE_S)) << "still running after the sweep";
        const ExitInfo& e = s.program().exit_info();
        EXPECT_TRUE(e.signalled && e.signal == sig && !e.core) << describe(e);
        EXPECT_EQ(s.program().output(), "");
        Picture last;
        ASSERT_TRUE(kept.capture(last));
        if (s.program().library_exit_begun()) {
            EXPECT_TRUE(same_outside_text(last, second.raster));
            EXPECT_TRUE(panel_matches(read_panel(last), second, 28.0f, 30.0f));
        } else {
            note(std::string(strsignal(sig)) + ": ended without the library's shut-down (a loaded machine)");
            const bool whole = same_outside_text(last, second.raster) || same_outside_text(last, first.raster);
            EXPECT_TRUE(whole) << "the window shows a picture that is neither sweep's";
        }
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
        ASSERT_TRUE(s.program().wait_exit(STATE_DEADLINE_S)) << "still running without its window";
        s.slow(false);
        EXPECT_TRUE(exited_with(s.program(), 1));
        EXPECT_EQ(s.program().standard_error(), "The window was destroyed by another X client; ending.\n");
        EXPECT_EQ(s.program().standard_output(), "");
        EXPECT_TRUE(segments_left_by(s.program().pid(), started, STATE_DEADLINE_S).empty());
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
        ASSERT_TRUE(s.program().wait_exit(STATE_DEADLINE_S)) << "still running without its X server";
        EXPECT_TRUE(exited_with(s.program(), 1));
        EXPECT_EQ(s.program().standard_error(), "Lost the connection to the X server " + name + "; ending.\n");
        EXPECT_EQ(s.program().standard_output(), "");
        EXPECT_TRUE(segments_left_by(s.program().pid(), started, STATE_DEADLINE_S).empty());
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
        ASSERT_TRUE(s.program().wait_exit(STATE_DEADLINE_S));
        EXPECT_TRUE(segments_left_by(pid, started, STATE_DEADLINE_S).empty()) << describe(shared_segments_of(pid, started));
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
    const KeySymbol modifiers[] = {XK_Shift_L,   XK_Shift_R,   XK_Control_L, XK_Control_R,
                                   XK_Alt_L,     XK_Super_L,   XK_Caps_Lock, XK_Caps_Lock,
                                   XK_Num_Lock,  XK_Num_Lock,  XK_Menu};
    for (const KeySymbol k : modifiers)
        s.tap(k);
    EXPECT_TRUE(s.stays_waiting(0.5)) << "a modifier key alone started a sweep";
    const KeySymbol keypad_arrows[] = {XK_KP_Up, XK_KP_Down, XK_KP_Left, XK_KP_Right};
    for (const KeySymbol k : keypad_arrows) {
        s.press({k});
        ASSERT_TRUE(s.next_picture(STATE_DEADLINE_S)) << "a keypad arrow started no sweep";
        s.release({k});
        EXPECT_EQ(s.current_line(), current_text(28.0f));
        EXPECT_EQ(s.syn_str_line(), syn_str_text(30.0f));
    }
}

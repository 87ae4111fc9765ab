// What the program does when its X server does not answer and when the
// graphics library's configuration file is not what it can read: a display
// that takes the connection and stays silent, a server stopped before or
// while the program runs, configuration files of random bytes where a user's
// would be, and valid ones that must work as before. Every message is on
// standard error, standard output stays empty, an ending signal always ends
// the program, and nothing is left behind.
#include "app/x_connection.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/session.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;

namespace {

// Xlib is used from several threads at once, one connection each.
const bool xlib_threads = XInitThreads() != 0;

// Deadline for a state the program must reach: long, for a loaded machine.
const double DEADLINE_S = 60.0;

// The line said about a display that does not answer.
std::string silent_line(const std::string& display)
{
    return "The X server at " + display + " does not answer; waiting for it.\n";
}

// Waits until the program has said exactly text on standard error; false if
// it ended first or the deadline passed.
bool wait_said(Program& program, const std::string& text, double timeout_s = DEADLINE_S)
{
    const double end = now_seconds() + timeout_s;
    while (now_seconds() < end) {
        if (program.standard_error() == text)
            return true;
        if (!program.running())
            return program.standard_error() == text;
        sleep_ms(20);
    }
    return false;
}

// Ends a program by sig and checks how: by the signal, no core, only the
// given line said, nothing on standard output.
::testing::AssertionResult ends_by(Program& program, int sig, const std::string& said)
{
    program.signal(sig);
    if (!program.wait_exit(30.0))
        return ::testing::AssertionFailure() << "still running 30 s after " << strsignal(sig);
    const ExitInfo& e = program.exit_info();
    if (!e.signalled || e.signal != sig || e.core)
        return ::testing::AssertionFailure() << describe(e) << ", not ended by " << strsignal(sig);
    if (program.standard_error() != said || !program.standard_output().empty())
        return ::testing::AssertionFailure() << "said \"" << program.standard_error() << "\" and printed \""
                                             << program.standard_output() << "\"";
    return ::testing::AssertionSuccess();
}

// Bytes of a seeded generator: a file that is no text at all.
std::string random_bytes(size_t size, unsigned seed)
{
    std::mt19937 bytes(seed);
    std::string text(size, '\0');
    for (char& c : text)
        c = (char)(bytes() & 0xFF);
    return text;
}

}  // namespace

// A display that takes the connection and never answers: the program says
// so once, after a few seconds, goes on waiting (and says nothing more), and
// each ending signal still ends it at once. One program per signal, at the
// same time.
TEST(SilentXServer, SaidOnceWhileItWaitsAndEachEndingSignalStillEndsIt)
{
    ASSERT_TRUE(xlib_threads);
    adopt_orphans();
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    std::vector<std::string> failures(3);
    std::vector<std::thread> runs;
    for (int i = 0; i < 3; ++i)
        runs.emplace_back([&, i] {
            const int sig = signals[i];
            try {
                SilentDisplay display;
                LaunchOptions o;
                o.display = display.name();
                const long started = epoch_now();
                Program program(program_path(), o);
                const std::string line = silent_line(display.name());
                std::string& failure = failures[(size_t)i];
                if (!wait_said(program, line)) {
                    failure = "never said \"" + line + "\": " + describe(program.exit_info()) + "; said \"" +
                              program.output() + "\"";
                    return;
                }
                // Twice the silence again: still waiting, nothing more said.
                sleep_ms(2 * X_SILENCE_S * 1000);
                if (!program.running() || program.standard_error() != line) {
                    failure = "did not go on waiting quietly: " + describe(program.exit_info()) + "; said \"" +
                              program.output() + "\"";
                    return;
                }
                if (display.connections() == 0)
                    failure = "never connected to the silent display";
                else if (const auto ended = ends_by(program, sig, line); !ended)
                    failure = ended.message();
                else if (const auto left = nothing_left_behind(program, started); !left)
                    failure = left.message();
            } catch (const std::exception& error) {
                failures[(size_t)i] = error.what();
            }
        });
    for (std::thread& t : runs)
        t.join();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(failures[(size_t)i], "") << strsignal(signals[i]);
}

// The server is stopped while the program waits or sweeps: the program says
// once that it waits for it, and a signal ends it while the server stays
// stopped; once the server goes on, nothing of the program is left.
TEST(StoppedXServer, SaidOnceAndASignalEndsItWhileTheServerStaysStopped)
{
    adopt_orphans();
    const struct {
        const char* name;
        bool sweeping;
        int signal;
    } cases[] = {{"while waiting, SIGTERM", false, SIGTERM}, {"during a sweep, SIGHUP", true, SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long started = epoch_now();
        Session s;
        ASSERT_TRUE(s.next_picture(DEADLINE_S));
        if (c.sweeping) {
            s.slow(true);
            s.tap(XK_x);
            ASSERT_TRUE(s.wait_sweeping(DEADLINE_S));
        }
        s.server().stop();
        const std::string line = silent_line(s.server().name());
        EXPECT_TRUE(wait_said(s.program(), line)) << s.program().output();
        s.slow(false);
        EXPECT_TRUE(ends_by(s.program(), c.signal, line));
        s.server().resume();
        EXPECT_TRUE(nothing_left_behind(s.program(), started));
    }
}

// The server is stopped while the program waits, and goes on again: the
// program said once that it waited, and then goes on as if nothing had
// happened: a key starts a sweep, Escape ends it.
TEST(StoppedXServer, ProgramGoesOnOnceTheServerAnswers)
{
    Session s;
    ASSERT_TRUE(s.next_picture(DEADLINE_S));
    s.server().stop();
    const std::string line = silent_line(s.server().name());
    ASSERT_TRUE(wait_said(s.program(), line)) << s.program().output();
    s.server().resume();
    s.tap(XK_x);
    EXPECT_TRUE(s.next_picture(DEADLINE_S));
    s.press({XK_Escape});
    ASSERT_TRUE(s.program().wait_exit(DEADLINE_S));
    EXPECT_TRUE(exited_with(s.program(), 0));
    EXPECT_EQ(s.program().standard_error(), line);
    EXPECT_EQ(s.program().standard_output(), "");
}

// A library configuration file, or the language file it names, that is not
// text, where a user's would be (beside the program, in $ALLEGRO, in the
// home directory, at a path the configuration gives): the program ends at
// once with status 1 and a line that names the file, instead of spinning in
// the library's start-up. So does one that is a FIFO, instead of waiting on
// it. The smallest such text file holds one of the 6-byte forms that UTF-8
// does not have and the library's reader takes, whose character is above 2^30.
TEST(LibraryConfiguration, AFileThatIsNotTextEndsStartUpWithAMessage)
{
    adopt_orphans();
    XServer server;
    enum class Where { beside_program, allegro_variable, home };
    const std::string six_byte_form = "# fine so far\n\xFD\xBF\xBF\xBF\xBF\xBF\n";
    const std::string names_zz = "[System]\n# the language\nLanguage = ZZ\n";
    const std::string fifo = "a FIFO";
    const struct {
        const char* name;
        Where where;
        const char* config_name;
        std::string config;
        const char* language_name;  // "" for none
        std::string language;
        const char* at;  // the byte named in the line, "" for any, nullptr: not a regular file
    } cases[] = {
        {"random bytes beside the program", Where::beside_program, "allegro.cfg", random_bytes(1 << 20, 1), "", "", ""},
        {"random bytes in $ALLEGRO", Where::allegro_variable, "allegro.cfg", random_bytes(1 << 20, 2), "", "", ""},
        {"random bytes in ~/allegro.cfg", Where::home, "allegro.cfg", random_bytes(400 << 10, 3), "", "", ""},
        {"a 6-byte form in ~/.allegrorc", Where::home, ".allegrorc", six_byte_form, "", "", "15"},
        {"a FIFO as ~/allegro.cfg", Where::home, "allegro.cfg", fifo, "", "", nullptr},
        {"a language file of random bytes beside the program", Where::beside_program, "allegro.cfg", names_zz,
         "zztext.cfg", random_bytes(100 << 10, 5), ""},
        {"a language file in $ALLEGRO", Where::allegro_variable, "allegro.cfg", names_zz, "zztext.cfg",
         six_byte_form, "15"},
        {"a language file as ~/.zztextrc", Where::home, ".allegrorc", names_zz, ".zztextrc", six_byte_form, "15"},
        {"a language file that is a FIFO", Where::home, "allegro.cfg", names_zz, "zztext.cfg", fifo, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        LaunchOptions o;
        o.display = server.name();
        std::string program = program_path();
        if (c.where == Where::beside_program)
            program = dir.copy("ondrel", program_path());
        if (c.where == Where::allegro_variable)
            o.environment = {"ALLEGRO=" + dir.path()};
        if (c.where == Where::home)
            o.environment = {"HOME=" + dir.path()};
        const auto make = [&](const std::string& name, const std::string& bytes) {
            if (bytes != fifo)
                return dir.write(name, bytes);
            const std::string path = dir.path() + "/" + name;
            EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
            return path;
        };
        std::string file = make(c.config_name, c.config);
        if (*c.language_name)
            file = make(c.language_name, c.language);
        const std::string config = dir.path() + "/" + c.config_name;
        const std::vector<std::string> files = dir.names();
        const long started = epoch_now();
        Program p(program, o);
        ASSERT_TRUE(p.wait_exit(DEADLINE_S)) << "still in start-up";
        EXPECT_TRUE(exited_with(p, 1));
        const std::string named = *c.language_name ? "the language file " + file + " that " + config + " names"
                                                   : "its configuration file " + file;
        const std::string head = "The graphics library cannot read " + named +
                                 (c.at ? ": it is not UTF-8 text (at byte " + std::string(c.at)
                                       : ": it is not a regular file; replace or remove it\n");
        const std::string tail = c.at ? "); mend or remove it\n" : "";
        const std::string said = p.standard_error();
        EXPECT_EQ(said.compare(0, head.size(), head), 0) << said;
        EXPECT_TRUE(said.size() >= tail.size() && said.compare(said.size() - tail.size(), tail.size(), tail) == 0)
            << said;
        EXPECT_EQ(p.standard_output(), "");
        EXPECT_TRUE(nothing_left_behind(p, started));
        EXPECT_EQ(dir.names(), files);
    }
}

// Configuration files that the library can read start the program as
// before: UTF-8 text with letters beyond ASCII; one that is not text but
// comes after the one the library reads. One that is text but names no
// driver that the library has keeps its message, which points to the
// configuration files and not to the display, on standard error.
TEST(LibraryConfiguration, FilesThatAreTextAreReadAsBefore)
{
    XServer server;
    const struct {
        const char* name;
        const char* file;           // in the home directory
        std::string bytes;
        const char* allegro_file;   // in $ALLEGRO, or ""
        bool starts;
    } cases[] = {{"UTF-8 beyond ASCII in ~/.allegrorc", ".allegrorc",
                  "# Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83 \xF0\x9D\x84\x9E\n[system]\ndisable_screensaver = 0\n", "",
                  true},
                 {"random bytes in ~/.allegrorc after $ALLEGRO/allegro.cfg", ".allegrorc",
                  random_bytes(1 << 20, 4), "# read first\n", true},
                 {"a language that has no file", ".allegrorc", "[system]\nlanguage = qq\n", "", true},
                 {"a system that names no driver", ".allegrorc", "[system]\nsystem = XXXX\n", "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory home;
        TemporaryDirectory allegro;
        home.write(c.file, c.bytes);
        LaunchOptions o;
        o.display = server.name();
        o.environment = {"HOME=" + home.path()};
        if (*c.allegro_file) {
            allegro.write("allegro.cfg", c.allegro_file);
            o.environment.push_back("ALLEGRO=" + allegro.path());
        }
        o.test_shim = true;
        o.hold_pictures = true;
        Program p(program_path(), o);
        if (c.starts) {
            EXPECT_TRUE(p.wait_held_at_picture(1, DEADLINE_S)) << describe(p.exit_info()) << "; " << p.output();
            EXPECT_EQ(p.output(), "");
            continue;
        }
        ASSERT_TRUE(p.wait_exit(DEADLINE_S)) << "still running";
        EXPECT_TRUE(exited_with(p, 1));
        const std::string said = p.standard_error();
        EXPECT_EQ(said.find("is there an X display"), std::string::npos) << said;
        EXPECT_NE(said.find("X display is reachable"), std::string::npos) << said;
        EXPECT_NE(said.find("~/.allegrorc"), std::string::npos) << said;
        EXPECT_EQ(p.standard_output(), "");
    }
}

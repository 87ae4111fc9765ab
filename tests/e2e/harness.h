// harness.h - runs the real program in a private X server and looks at it
// the way a user does: real key events through XTest, the close button as a
// window-manager message, and the window's real pixels through XGetImage.
//
// Every test gets its own Xvfb on a free display, so tests run in parallel
// without their windows meeting. Every process started here (the server, the
// program) dies with the test process: each child asks the kernel
// for SIGKILL when its parent goes, and each owner kills and reaps its child
// on destruction.
//
// A sweep takes a few tens of milliseconds, too short to aim a key at, and a
// program that ends takes its window with it. The program can be started
// with the tests' preload shim (test_shim.c, steered through the page in
// control.h): it makes sweeps slow relative to the program's own CPU time,
// and holds the program after a picture, in a wait or at exit until the
// test lets it go on, so that what a test looks at cannot run away from it,
// however slow or loaded the machine is.
#pragma once

#include "tests/e2e/control.h"
#include "tools/xwindow.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// How long a test waits for a state of the program (a picture, a sweep, a
// hold, an end) before it gives up: long, since a loaded machine leaves a
// program little CPU, and a sanitized one needs more; only a fault makes a
// test wait that long.
constexpr double STATE_DEADLINE_S = 120.0;

using xwindow::capture_drawable;
using xwindow::KeySymbol;
using xwindow::now_seconds;
using xwindow::Picture;
using xwindow::sleep_ms;
using xwindow::WindowId;
using xwindow::write_png;
using xwindow::XClient;

// A private Xvfb server with a connection of its own.
class XServer {
public:
    // Starts Xvfb on a free display and connects; throws std::runtime_error.
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N" for DISPLAY.
    std::string name() const { return ":" + std::to_string(number_); }
    // The display number.
    int number() const { return number_; }
    // The connection to this server.
    XClient& client() { return *client_; }
    // Kills the server at once with SIGKILL (drops our connection first).
    void kill_now();
    // Sends the server sig and waits until it has ended (drops our
    // connection first); SIGKILL if it has not within 30 s.
    void end_with(int sig);
    // Stops the server's process (SIGSTOP): it takes connections and
    // requests and answers none. Do not use client() until resume().
    void stop();
    // Lets a stopped server go on (SIGCONT); the destructor does it too.
    void resume();
    // The server's process id.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int number_ = -1;
    bool stopped_ = false;
    XClient* client_ = nullptr;
};

// How a child process ended.
struct ExitInfo {
    bool exited = false;   // returned from main or called exit
    int status = -1;       // exit status, when exited
    bool signalled = false;
    int signal = 0;        // terminating signal, when signalled
    bool core = false;     // dumped core
};

// Describes an exit for failure messages.
std::string describe(const ExitInfo& e);

// Options for starting the program.
struct LaunchOptions {
    bool set_display = true;  // false: DISPLAY is removed from the environment
    std::string display;      // the value of DISPLAY
    int cpu = -1;             // pin to this CPU (-1: no pinning)
    int nice = 0;             // niceness to run at
    // Extra NAME=value entries; each replaces an inherited one of that name.
    std::vector<std::string> environment;
    bool test_shim = false;   // preload the tests' shim with a control page of its own
    bool hold_pictures = false;  // with the shim: held after each picture from the first
    bool hold_at_exit = false;   // with the shim: held at exit
    // Signals the program is started with ignored, as under nohup (SIGHUP)
    // or in a script's background job (SIGINT); every other one is at its
    // default.
    std::vector<int> ignored_signals;
    // Arguments after the program's name.
    std::vector<std::string> arguments;
};

// The program under test, started with fork/exec; output goes to files.
class Program {
public:
    // Starts path with the options; throws std::runtime_error.
    Program(const std::string& path, const LaunchOptions& options);
    // Kills the program if it still runs, and reaps it.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The process id.
    pid_t pid() const { return pid_; }
    // True until the program has been seen to end.
    bool running();
    // Waits for the end up to timeout seconds; false on timeout.
    bool wait_exit(double timeout_s);
    // How it ended, once wait_exit returned true or running() false.
    const ExitInfo& exit_info() const { return exit_; }
    // Seconds from start to the observed end.
    double exit_time() const { return exit_time_; }
    // All the program wrote to stdout and stderr so far.
    std::string output() const;
    // What it wrote to stdout alone, and to stderr alone.
    std::string standard_output() const;
    std::string standard_error() const;
    // CPU time of the main thread in seconds (0 once gone).
    double main_cpu_seconds() const;
    // Times the main thread went to sleep of its own accord (-1 once gone).
    long main_voluntary_switches() const;
    // Resident memory in kB from /proc (-1 if unreadable).
    long resident_kb() const;
    // Sends a signal to the program.
    void signal(int sig);
    // Starves the program as a heavily loaded machine would: it runs for
    // run_us in every period_us (SIGCONT/SIGSTOP) until it ends or seconds
    // pass, and is left running.
    void starve(double seconds, int run_us, int period_us);

    // The rest needs LaunchOptions::test_shim (see control.h); without it
    // the calls do nothing and the waits return false.
    // True when the program runs with the test shim.
    bool shimmed() const { return control_ != nullptr; }
    // CPU time the program burns at each random draw (0: none); a sweep
    // makes tens of thousands of draws.
    void set_spin_ns(int ns);
    // Holds the program at the start of its exit handlers, window still there.
    void hold_at_exit(bool on);
    // Waits until the program is held at exit; false on timeout or end.
    bool wait_held_at_exit(double timeout_s = STATE_DEADLINE_S);
    // Lets the program end from its hold at exit (or not stop there).
    void let_exit();
    // True once the program has begun shutting the graphics library down
    // (allegro_exit), as every clean end does.
    bool library_exit_begun() const;
    // Voluntary context switches of the main thread when its exit handlers
    // began, as main_voluntary_switches() counts them (-1 before that).
    long exit_voluntary_switches() const;
    // Holds the program right after each picture it shows (off: lets it go).
    void hold_pictures(bool on);
    // Pictures the program has copied to the screen so far.
    unsigned pictures_shown() const;
    // Waits until the program is held after picture number count (1 is the
    // first); false on timeout, on an end or when it is held elsewhere.
    bool wait_held_at_picture(unsigned count, double timeout_s = STATE_DEADLINE_S);
    // Lets the program go on from every picture shown so far.
    void release_pictures();
    // Holds the program in its next sleep of a wait for a key (off: lets it go).
    void hold_in_wait(bool on);
    // Waits until the program is held in a wait; false on timeout or end.
    bool wait_held_in_wait(double timeout_s = STATE_DEADLINE_S);
    // Where the program is held now: ONDREL_HELD_NOWHERE, _AT_PICTURE, ...
    int held_at() const;
    // While the program is held: waits until the graphics library sees
    // exactly these control keys held down (ONDREL_KEY_BIT_... bits) and a
    // key press buffered or not; false on timeout.
    bool wait_keyboard(int keys, bool buffered, double timeout_s = STATE_DEADLINE_S);

private:
    // Records the status of a reaped child.
    void record(int wstatus);

    pid_t pid_ = -1;
    bool reaped_ = false;
    ExitInfo exit_;
    double start_time_ = 0.0;
    double exit_time_ = 0.0;
    std::string out_path_;
    std::string err_path_;
    std::string control_path_;
    ondrel_test_control* control_ = nullptr;
};

// Keeps the last picture of a window after the window is gone: the window is
// redirected off screen through the Composite extension (it still shows as
// before) and its pixmap is given a name of ours, which the server keeps, with
// the window's last contents, when the window is unmapped or destroyed. A
// program that ends right after showing a picture cannot take it away.
class WindowKeeper {
public:
    // Starts keeping the window, which must be mapped; check ok().
    WindowKeeper(XClient& client, WindowId window);
    ~WindowKeeper();
    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;

    // True when the window is being kept.
    bool ok() const { return pixmap_ != 0; }
    // Copies the window's last contents; false if nothing is kept.
    bool capture(Picture& out);

private:
    XClient& client_;
    WindowId window_ = 0;
    unsigned long pixmap_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// A System V shared-memory segment as ipcs(1) lists it (from /proc/sysvipc/shm,
// which ipcs reads).
struct SharedSegment {
    int id = -1;
    unsigned mode = 0;  // permission bits and the kernel's flags (01000: marked for removal)
    unsigned long size = 0;
    pid_t creator = 0;
    int attached = 0;
    long changed = 0;  // last change (creation, removal mark), seconds since the epoch
};

// A display that takes connections and never answers, as a stopped server
// or one behind a dead link does: a listening socket in the abstract
// namespace where Xlib looks first for display :N, on a number that no
// server uses. Connections are accepted and kept open until destruction.
class SilentDisplay {
public:
    // Listens on a free display number; throws std::runtime_error.
    SilentDisplay();
    ~SilentDisplay();
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    // ":N" for DISPLAY.
    std::string name() const { return ":" + std::to_string(number_); }
    // Connections taken so far.
    int connections() const { return connections_.load(); }

private:
    // Takes connections until woken.
    void take_connections();

    int number_ = -1;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<int> taken_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A directory of the test's own under TMPDIR, removed with its files.
class TemporaryDirectory {
public:
    // Makes it; throws std::runtime_error.
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    // Its path, without a slash at the end.
    const std::string& path() const { return path_; }
    // Writes a file of these bytes into it; its path. Throws.
    std::string write(const std::string& name, const std::string& bytes);
    // Copies the file at from into it, mode included; its path. Throws.
    std::string copy(const std::string& name, const std::string& from);
    // The names of what is in it, sorted.
    std::vector<std::string> names() const;

private:
    std::string path_;
};

// Makes this process the reaper of its descendants' orphans, so that a
// process that the program started and left behind becomes a child of the
// test, where orphans() finds it.
void adopt_orphans();

// The live child processes of this process that were not started here
// ("pid (name)"): after adopt_orphans(), what programs left behind.
std::vector<std::string> orphans();

// Every shared-memory segment on the machine.
std::vector<SharedSegment> shared_segments();

// The segments that process pid created and that changed at or after the
// time since (seconds since the epoch, taken before the process started): a
// segment left behind long ago by an earlier process that had the same id
// is not counted.
std::vector<SharedSegment> shared_segments_of(pid_t pid, long since);

// Destroys a window as another client would (xdotool windowclose does this).
void destroy_window(XClient& client, WindowId window);

// Runs a command with DISPLAY set to display and returns what it printed
// (standard output and error).
std::string run_with_display(const std::string& display, const std::string& command);

// The path of the tests' preload shim.
const char* test_shim_path();
}  // namespace e2e

// session.h - one run of the program in its own X server, as a test sees it:
// the window, the pictures it shows one after another, the panel of the
// latest one, keys held and released, and whether a sweep or a wait is
// going on.
//
// A new picture is one that differs from the last, has a legible panel and
// reads the same in two captures in a row (a capture may catch the copy to
// the screen half done). The program draws nothing between sweeps, so every
// new picture is a new sweep.
//
// The program runs with the tests' shim (harness.h), which does nothing
// until asked. slow(true) makes every random draw of the model burn CPU time
// of the program's own, which stretches a sweep to some thirty times its
// CPU time, so that keys and close requests can be aimed at it; being a
// share of the program's own time, it does not depend on the machine's load
// or on the priorities of the program and the test. A sweep never sleeps, a
// wait sleeps every 5 ms: wait_sweeping() looks for a few milliseconds of
// main-thread CPU without a single voluntary context switch.
//
// What a test must not miss it holds: program().hold_pictures(true) stops
// the program after each picture until next_picture() has read it and
// release() lets it go on (next_sweep()), and program().hold_at_exit(true)
// keeps the last picture on the screen until program().let_exit().
#pragma once

#include "tests/e2e/harness.h"

#include <X11/keysym.h>

#include <memory>
#include <string>
#include <vector>

namespace e2e {

// The program's path, from the build that made these tests.
const char* program_path();

// What a session holds from the start (see above).
struct SessionOptions {
    bool hold_pictures = false;
    bool hold_at_exit = false;
    std::vector<int> ignored_signals;  // as LaunchOptions::ignored_signals
};

class Session {
public:
    // Starts a server and the program in it, with the shim (see above);
    // slowable is kept for the callers that name it: every session is.
    explicit Session(bool slowable = false);
    // The same, with extra NAME=value entries in the program's environment.
    Session(bool slowable, const std::vector<std::string>& environment);
    // Starts a server and the program in it, held as the options say.
    explicit Session(const SessionOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The X server and its connection.
    XServer& server() { return server_; }
    XClient& x() { return server_.client(); }
    // The program.
    Program& program() { return *program_; }

    // Waits for the window named "Ondrel" and focuses it; 0 on timeout.
    WindowId window(double timeout_s = STATE_DEADLINE_S);
    // Waits for the next new picture (see above); false on timeout or exit.
    bool next_picture(double timeout_s = STATE_DEADLINE_S);
    // The latest new picture.
    const Picture& picture() const { return last_; }
    // The panel of the latest new picture.
    std::vector<std::string> panel() const;
    // The panel's "Current: " and "Syn Str: " lines of the latest picture.
    std::string current_line() const;
    std::string syn_str_line() const;

    // Presses the keys, in order, and leaves them held.
    void press(const std::vector<KeySymbol>& keys);
    // Releases the keys, in order.
    void release(const std::vector<KeySymbol>& keys);
    // Presses and releases a key at once.
    void tap(KeySymbol key);
    // Sends the close request to the window.
    void close_window();

    // Makes sweeps slow relative to the program's own CPU time (true) or not.
    void slow(bool on);
    // Waits until a sweep is running; false on timeout or exit.
    bool wait_sweeping(double timeout_s = STATE_DEADLINE_S);
    // True when for this long, and for at least a dozen of its polls, the
    // program waits: no new picture, and its main thread asleep between
    // polls that take a sliver of CPU each (its own CPU time, not the
    // clock, so that a loaded machine does not change the verdict).
    bool stays_waiting(double seconds);

    // Waits until the program is done showing pictures for now and waits
    // for a key (a dozen of its polls with no new picture and a sliver of
    // CPU each), then reads the picture on the screen as the latest; false
    // on timeout or exit. For sweeps that follow one another unheld.
    bool settled_picture(double timeout_s = STATE_DEADLINE_S);

    // With pictures held (program().hold_pictures(true)): waits until the
    // program holds after a picture not yet read, reads it as next_picture()
    // does and leaves the program held; false on timeout, exit or no
    // new picture.
    bool held_picture(double timeout_s = STATE_DEADLINE_S);
    // Waits until the held program's library sees exactly these control
    // keys held (none: only others) and a press buffered, then lets it go
    // on from its picture; false if the keyboard never got there.
    bool next_sweep_with(const std::vector<KeySymbol>& held, double timeout_s = STATE_DEADLINE_S);
    // Lets a program held after its picture go on.
    void release();

    // Writes the last capture to NAME.png in the working directory; the path.
    std::string save(const std::string& name) const;

private:
    XServer server_;
    std::unique_ptr<Program> program_;
    WindowId window_ = 0;
    unsigned held_read_ = 0;  // the last held picture read
    Picture last_;
    Picture latest_capture_;
};

// The shim's bits (ONDREL_KEY_BIT_...) for the control keys among these.
int control_key_bits(const std::vector<KeySymbol>& keys);

// The "Current: %0.4f" / "Syn Str: %0.4f" lines for these values.
std::string current_text(float value);
std::string syn_str_text(float value);

}  // namespace e2e

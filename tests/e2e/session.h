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
// In a slowable session the program runs pinned to one CPU at the lowest
// priority next to a stopped CPU hog; slow(true) lets the hog spin there,
// which stretches a sweep to a second or more so that keys and close
// requests can be aimed at it. A sweep never sleeps, a wait sleeps every 5
// ms: wait_sweeping() looks for a few milliseconds of main-thread CPU without
// a single voluntary context switch.
#pragma once

#include "tests/e2e/harness.h"

#include <X11/keysym.h>

#include <memory>
#include <string>
#include <vector>

namespace e2e {

// The program's path, from the build that made these tests.
const char* program_path();

class Session {
public:
    // Starts a server and the program in it; slowable as described above.
    explicit Session(bool slowable = false);
    // The same, with extra NAME=value entries in the program's environment.
    Session(bool slowable, const std::vector<std::string>& environment);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The X server and its connection.
    XServer& server() { return server_; }
    XClient& x() { return server_.client(); }
    // The program.
    Program& program() { return *program_; }

    // Waits for the window named "Ondrel" and focuses it; 0 on timeout.
    WindowId window(double timeout_s = 30.0);
    // Waits for the next new picture (see above); false on timeout or exit.
    // With stop_program the top of the window is watched without pause and
    // the program is stopped (SIGSTOP) at the first sign of a new picture
    // until the whole of it has been captured: a program that ends right
    // after showing its picture cannot take its window away first.
    bool next_picture(double timeout_s = 30.0, bool stop_program = false);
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
    // Presses and releases a key while the program is stopped, so that it
    // takes in both events together and never sees the key held.
    void tap_unseen_held(KeySymbol key);
    // Sends the close request to the window.
    void close_window();

    // Lets the hog run (true) or stops it; slowable sessions only.
    void slow(bool on);
    // Waits until a sweep is running; false on timeout or exit.
    bool wait_sweeping(double timeout_s = 30.0);
    // True when for this long the program waits: no new picture, the main
    // thread asleep in its polling, hardly any CPU.
    bool stays_waiting(double seconds);

    // Writes the last capture to NAME.png in the working directory; the path.
    std::string save(const std::string& name) const;

private:
    XServer server_;
    std::unique_ptr<CpuHog> hog_;
    std::unique_ptr<Program> program_;
    WindowId window_ = 0;
    Picture last_;
    Picture latest_capture_;
};

// The "Current: %0.4f" / "Syn Str: %0.4f" lines for these values.
std::string current_text(float value);
std::string syn_str_text(float value);

}  // namespace e2e

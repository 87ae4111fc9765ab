// The test's view of one run: pictures, panel, keys, sweeps and waits.
#include "tests/e2e/session.h"

#include "tests/e2e/panel.h"

#include <algorithm>
#include <cstdio>

namespace e2e {

const char* program_path()
{
    return ONDREL_PROGRAM;
}

// True when the picture carries the panel's two fixed lines.
static bool has_panel(const Picture& p)
{
    if (p.width < 200 || p.height < 120)
        return false;
    const std::vector<std::string> lines = read_panel(p);
    return lines[5] == "Use Cursor Keys" && lines[6] == "ESC to Quit";
}

// CPU time burnt at each random draw of a slowed sweep. A sweep at the
// defaults draws some 100 000 numbers in 25 ms or so of CPU time: slowed, it
// takes about 0.7 s of the program's own CPU time, some thirty times as long.
static const int SLOW_SPIN_NS = 6000;

Session::Session(bool slowable) : Session(SessionOptions())
{
    (void)slowable;
}

Session::Session(const SessionOptions& options)
{
    LaunchOptions o;
    o.display = server_.name();
    o.test_shim = true;
    o.hold_pictures = options.hold_pictures;
    o.hold_at_exit = options.hold_at_exit;
    o.ignored_signals = options.ignored_signals;
    program_.reset(new Program(program_path(), o));
}

Session::Session(bool slowable, const std::vector<std::string>& environment)
{
    (void)slowable;
    LaunchOptions o;
    o.display = server_.name();
    o.test_shim = true;
    o.environment = environment;
    program_.reset(new Program(program_path(), o));
}

Session::~Session()
{
    program_.reset();
}

WindowId Session::window(double timeout_s)
{
    if (window_)
        return window_;
    const double end = now_seconds() + timeout_s;
    while (now_seconds() < end && program_->running()) {
        window_ = x().find_window("Ondrel");
        if (window_) {
            x().focus(window_);
            return window_;
        }
        sleep_ms(2);
    }
    return 0;
}

bool Session::next_picture(double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    if (!window(timeout_s))
        return false;
    Picture p, q;
    while (now_seconds() < end) {
        if (!x().capture(window_, p)) {
            if (!program_->running())
                return false;
            sleep_ms(2);
            continue;
        }
        latest_capture_ = p;
        if (p == last_) {
            sleep_ms(2);
            continue;
        }
        sleep_ms(5);
        if (x().capture(window_, q) && q == p && has_panel(p)) {
            last_ = p;
            return true;
        }
    }
    return false;
}

std::vector<std::string> Session::panel() const
{
    return read_panel(last_);
}

std::string Session::current_line() const
{
    return panel()[3];
}

std::string Session::syn_str_line() const
{
    return panel()[4];
}

void Session::press(const std::vector<KeySymbol>& keys)
{
    window();
    for (KeySymbol k : keys)
        x().key(k, true);
}

void Session::release(const std::vector<KeySymbol>& keys)
{
    for (KeySymbol k : keys)
        x().key(k, false);
}

void Session::tap(KeySymbol key)
{
    window();
    x().key(key, true);
    x().key(key, false);
}

void Session::close_window()
{
    if (window())
        x().send_close(window_);
}

void Session::slow(bool on)
{
    program_->set_spin_ns(on ? SLOW_SPIN_NS : 0);
}

bool Session::wait_sweeping(double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    long switches = program_->main_voluntary_switches();
    double cpu = program_->main_cpu_seconds();
    while (now_seconds() < end && program_->running()) {
        sleep_ms(1);
        const long s = program_->main_voluntary_switches();
        const double c = program_->main_cpu_seconds();
        if (s != switches) {
            switches = s;
            cpu = c;
        } else if (c - cpu >= 0.005) {
            return true;
        }
    }
    return false;
}

// Polls of the key buffer that a wait must be seen to make, at the least.
static const long MIN_POLLS = 12;
// CPU time one poll may take on average: a few tens of microseconds idle,
// more on a loaded machine; a sweep takes tens of milliseconds in one go.
static const double MAX_CPU_PER_POLL = 0.0005;

bool Session::stays_waiting(double seconds)
{
    const double start = now_seconds();
    const double deadline = start + seconds + 60.0;
    const long switches = program_->main_voluntary_switches();
    const double cpu = program_->main_cpu_seconds();
    Picture p;
    for (;;) {
        if (!program_->running())
            return false;
        if (x().capture(window_, p) && p != last_) {
            latest_capture_ = p;
            return false;
        }
        const long slept = program_->main_voluntary_switches() - switches;
        const double now = now_seconds();
        if (now >= start + seconds && slept >= MIN_POLLS)
            break;
        if (now > deadline)
            return false;
        sleep_ms(20);
    }
    // A wait sleeps 5 ms at a time and does hardly anything in between.
    const long slept = program_->main_voluntary_switches() - switches;
    const double used = program_->main_cpu_seconds() - cpu;
    if (used >= (double)slept * MAX_CPU_PER_POLL)
        return false;
    // Nor is a sweep under way at the end: the next two polls come with a
    // sliver of CPU and the same picture (a sweep shows its own before its
    // next sleep).
    const long tail_switches = program_->main_voluntary_switches();
    const double tail_cpu = program_->main_cpu_seconds();
    while (program_->main_voluntary_switches() - tail_switches < 2) {
        if (!program_->running() || now_seconds() > deadline)
            return false;
        sleep_ms(5);
    }
    const double tail_used = program_->main_cpu_seconds() - tail_cpu;
    const long tail_slept = program_->main_voluntary_switches() - tail_switches;
    if (tail_used >= (double)tail_slept * MAX_CPU_PER_POLL)
        return false;
    if (x().capture(window_, p) && p != last_) {
        latest_capture_ = p;
        return false;
    }
    return program_->running();
}

bool Session::settled_picture(double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    if (!window(timeout_s))
        return false;
    while (now_seconds() < end && program_->running()) {
        const unsigned shown = program_->pictures_shown();
        const long switches = program_->main_voluntary_switches();
        const double cpu = program_->main_cpu_seconds();
        // A sweep never sleeps: the polls are counted after it, if one runs.
        while (program_->main_voluntary_switches() - switches < MIN_POLLS && now_seconds() < end &&
               program_->running())
            sleep_ms(10);
        const long slept = program_->main_voluntary_switches() - switches;
        const double used = program_->main_cpu_seconds() - cpu;
        if (slept < MIN_POLLS || program_->pictures_shown() != shown ||
            used >= (double)slept * MAX_CPU_PER_POLL)
            continue;
        Picture p, q;
        if (x().capture(window_, p) && x().capture(window_, q) && p == q && has_panel(p)) {
            latest_capture_ = p;
            last_ = p;
            return true;
        }
    }
    return false;
}

bool Session::held_picture(double timeout_s)
{
    if (!program_->wait_held_at_picture(held_read_ + 1, timeout_s))
        return false;
    held_read_ = program_->pictures_shown();
    return next_picture(timeout_s);
}

bool Session::next_sweep_with(const std::vector<KeySymbol>& held, double timeout_s)
{
    if (!program_->wait_keyboard(control_key_bits(held), true, timeout_s))
        return false;
    release();
    return true;
}

void Session::release()
{
    program_->release_pictures();
}

int control_key_bits(const std::vector<KeySymbol>& keys)
{
    int bits = 0;
    for (KeySymbol k : keys) {
        if (k == XK_Escape)
            bits |= ONDREL_KEY_BIT_ESC;
        if (k == XK_Up)
            bits |= ONDREL_KEY_BIT_UP;
        if (k == XK_Down)
            bits |= ONDREL_KEY_BIT_DOWN;
        if (k == XK_Left)
            bits |= ONDREL_KEY_BIT_LEFT;
        if (k == XK_Right)
            bits |= ONDREL_KEY_BIT_RIGHT;
    }
    return bits;
}

std::string Session::save(const std::string& name) const
{
    const std::string path = name + ".png";
    write_png(latest_capture_.empty() ? last_ : latest_capture_, path);
    return path;
}

std::string current_text(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "Current: %0.4f", (double)value);
    return text;
}

std::string syn_str_text(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "Syn Str: %0.4f", (double)value);
    return text;
}

}  // namespace e2e

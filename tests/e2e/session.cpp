// The test's view of one run: pictures, panel, keys, sweeps and waits.
#include "tests/e2e/session.h"

#include "tests/e2e/panel.h"

#include <algorithm>
#include <csignal>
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

// The options of a program that a hog can slow down.
static LaunchOptions launch_options(const XServer& server, bool slowable, int cpu)
{
    LaunchOptions o;
    o.display = server.name();
    if (slowable) {
        o.cpu = cpu;
        o.nice = SLOW_NICE;
    }
    return o;
}

Session::Session(bool slowable)
{
    const int cpu = pick_cpu(server_.number());
    if (slowable)
        hog_.reset(new CpuHog(cpu));
    program_.reset(new Program(program_path(), launch_options(server_, slowable, cpu)));
}

Session::Session(bool slowable, const std::vector<std::string>& environment)
{
    const int cpu = pick_cpu(server_.number());
    if (slowable)
        hog_.reset(new CpuHog(cpu));
    LaunchOptions o = launch_options(server_, slowable, cpu);
    o.environment = environment;
    program_.reset(new Program(program_path(), o));
}

Session::~Session()
{
    program_.reset();
    hog_.reset();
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

// Rows watched for a change when the program is to be stopped at once: the
// panel and the inhibitory rows, which every sweep redraws differently.
static const int WATCHED_ROWS = 150;

// The top rows of a picture.
static Picture top_rows(const Picture& p, int rows)
{
    Picture top;
    if (p.empty())
        return top;
    top.width = p.width;
    top.height = std::min(rows, p.height);
    top.pixels.assign(p.pixels.begin(), p.pixels.begin() + (long)top.width * top.height);
    return top;
}

bool Session::next_picture(double timeout_s, bool stop_program)
{
    const double end = now_seconds() + timeout_s;
    if (!window(timeout_s))
        return false;
    const Picture last_top = top_rows(last_, WATCHED_ROWS);
    Picture p, q;
    while (now_seconds() < end) {
        if (stop_program) {
            if (!x().capture(window_, p, WATCHED_ROWS)) {
                if (!program_->running())
                    return false;
                continue;
            }
            if (p == last_top)
                continue;
            program_->signal(SIGSTOP);
            const bool stable = x().capture(window_, p) && x().capture(window_, q) && q == p;
            if (stable)
                latest_capture_ = p;
            program_->signal(SIGCONT);
            if (stable && has_panel(p)) {
                last_ = p;
                return true;
            }
            continue;
        }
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

void Session::tap_unseen_held(KeySymbol key)
{
    window();
    program_->signal(SIGSTOP);
    x().key(key, true);
    x().key(key, false);
    program_->signal(SIGCONT);
}

void Session::close_window()
{
    if (window())
        x().send_close(window_);
}

void Session::slow(bool on)
{
    if (!hog_)
        return;
    if (on)
        hog_->run();
    else
        hog_->pause();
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

bool Session::stays_waiting(double seconds)
{
    const double end = now_seconds() + seconds;
    const long switches = program_->main_voluntary_switches();
    const double cpu = program_->main_cpu_seconds();
    Picture p;
    while (now_seconds() < end) {
        if (!program_->running())
            return false;
        if (x().capture(window_, p) && p != last_) {
            latest_capture_ = p;
            return false;
        }
        sleep_ms(20);
    }
    // A wait sleeps 5 ms at a time; a sweep would take tens of ms of CPU.
    const long slept = program_->main_voluntary_switches() - switches;
    const double used = program_->main_cpu_seconds() - cpu;
    return program_->running() && slept >= (long)(seconds * 40.0) && used < 0.005;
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

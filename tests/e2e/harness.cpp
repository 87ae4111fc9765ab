// The X server, the program and the hog as child processes; pixels and keys
// through Xlib and XTest (tools/xwindow.h, which writes the PNG files too).
#include "tests/e2e/harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

// The children started here and not yet reaped: not orphans.
static std::mutex started_lock;
static std::set<pid_t> started_children;

// Notes that a child started here has been reaped.
static void forget_child(pid_t pid)
{
    std::lock_guard<std::mutex> hold(started_lock);
    started_children.erase(pid);
}

// Gives every signal its default action and lets every one in, as for a
// command started from a terminal, whatever the tests were started with: a
// signal ignored there (SIGHUP under nohup, SIGINT in a background job)
// stays ignored across exec, so that one sent before the program takes it
// over would be lost, and one blocked there stays blocked in a child that
// does not let it in (Xvfb). Called in the child, with every signal held
// back since the fork: one that came meanwhile is pending, and acts now
// (or is dropped, if it is one of those the child is to have ignored).
static void default_signals_in_child(const std::vector<int>& ignored)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        action.sa_handler = std::find(ignored.begin(), ignored.end(), sig) != ignored.end() ? SIG_IGN : SIG_DFL;
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Forks a child that dies with the test, even if the test is already gone
// by the time the child runs, with the signals as default_signals_in_child
// leaves them (those in ignored ignored); returns fork's result. Every
// signal is held back in the forking thread across the fork: a signal sent
// to a child that has not run yet would otherwise meet the test's own
// actions.
static pid_t fork_tied_child(const std::vector<int>& ignored = {})
{
    const pid_t parent = getpid();
    std::lock_guard<std::mutex> hold(started_lock);
    sigset_t all, kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    const pid_t pid = fork();
    if (pid == 0) {
        default_signals_in_child(ignored);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(126);
        return 0;
    }
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    started_children.insert(pid);
    return pid;
}

// Reaps pid within timeout seconds, SIGKILLing it when it is late.
static void stop_and_reap(pid_t pid, int first_signal, double timeout_s)
{
    if (pid <= 0)
        return;
    kill(pid, first_signal);
    const double end = now_seconds() + timeout_s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (now_seconds() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        sleep_ms(2);
    }
    forget_child(pid);
}

// A server that ended without its own clean-up (SIGKILL, or a signal in its
// start-up) leaves its socket file. Once it is reaped, the file is removed
// if nothing listens there, so that a server that has taken the number
// since keeps its own.
static void remove_server_leftovers(int number, pid_t pid)
{
    if (number < 0 || pid <= 0)
        return;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (connect(fd, (const sockaddr*)&address, sizeof address) != 0 && errno == ECONNREFUSED)
        unlink(path.c_str());
    close(fd);
}

XServer::XServer()
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork_tied_child();
    if (pid_ == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", "-br", (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display number it took, then a newline, once it listens.
    std::string text;
    // Generous: on a loaded machine a server can take tens of seconds to start.
    const double end = now_seconds() + 120.0;
    while (text.find('\n') == std::string::npos && now_seconds() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[32];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, (size_t)n);
        }
    }
    close(fds[0]);
    if (text.find('\n') == std::string::npos) {
        stop_and_reap(pid_, SIGKILL, 5.0);
        throw std::runtime_error("Xvfb did not report a display (is xvfb installed?)");
    }
    number_ = std::atoi(text.c_str());
    client_ = new XClient(name());
    if (!client_->ok()) {
        delete client_;
        client_ = nullptr;
        stop_and_reap(pid_, SIGKILL, 5.0);
        throw std::runtime_error("cannot connect to Xvfb on " + name());
    }
    // Keys are held on purpose for a while; a repeat would be a press of its own.
    client_->set_autorepeat(false);
}

XServer::~XServer()
{
    resume();
    delete client_;
    client_ = nullptr;
    stop_and_reap(pid_, SIGTERM, 5.0);
    remove_server_leftovers(number_, pid_);
}

void XServer::stop()
{
    if (pid_ > 0 && !stopped_) {
        // What we asked for is in before the server stops.
        if (client_)
            XSync(client_->display(), False);
        kill(pid_, SIGSTOP);
        stopped_ = true;
    }
}

void XServer::resume()
{
    if (pid_ > 0 && stopped_) {
        kill(pid_, SIGCONT);
        stopped_ = false;
    }
}

void XServer::end_with(int sig)
{
    resume();
    if (client_)
        client_->close();
    if (pid_ > 0) {
        stop_and_reap(pid_, sig, 30.0);
        remove_server_leftovers(number_, pid_);
        pid_ = -1;
    }
}

void XServer::kill_now()
{
    if (client_)
        client_->close();
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        forget_child(pid_);
        remove_server_leftovers(number_, pid_);
        pid_ = -1;
    }
}

std::string describe(const ExitInfo& e)
{
    std::ostringstream s;
    if (e.exited)
        s << "exited with status " << e.status;
    else if (e.signalled)
        s << "killed by signal " << e.signal << " (" << strsignal(e.signal) << ")"
          << (e.core ? ", core dumped" : "");
    else
        s << "still running";
    return s.str();
}

// A private file for one output stream of a child.
static std::string make_output_file(const char* what)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/ondrel-e2e-" + what + "-XXXXXX";
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    return std::string(buffer.data());
}

const char* test_shim_path()
{
    return ONDREL_TEST_SHIM;
}

// A zeroed control page in a file of its own, mapped shared; throws.
static ondrel_test_control* make_control_page(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0)
        throw std::runtime_error("cannot open the control page " + path);
    void* page = MAP_FAILED;
    if (ftruncate(fd, (off_t)sizeof(ondrel_test_control)) == 0)
        page = mmap(nullptr, sizeof(ondrel_test_control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (page == MAP_FAILED)
        throw std::runtime_error("cannot map the control page " + path);
    std::memset(page, 0, sizeof(ondrel_test_control));
    return static_cast<ondrel_test_control*>(page);
}

// Sets NAME=value in an environment list, or appends value to what is there
// after separator (separator 0: replaces it).
static void set_variable(std::vector<std::string>& environment, const std::string& name,
                         const std::string& value, char separator)
{
    const std::string prefix = name + "=";
    for (std::string& e : environment)
        if (e.compare(0, prefix.size(), prefix) == 0) {
            if (separator && e.size() > prefix.size())
                e += separator + value;
            else
                e = prefix + value;
            return;
        }
    environment.push_back(prefix + value);
}

Program::Program(const std::string& path, const LaunchOptions& options)
{
    out_path_ = make_output_file("stdout");
    err_path_ = make_output_file("stderr");
    std::vector<std::string> environment;
    // True when entry names a variable that the options set themselves.
    auto replaced = [&options](const char* entry) {
        if (std::strncmp(entry, "DISPLAY=", 8) == 0)
            return true;
        for (const std::string& extra : options.environment) {
            const size_t name = extra.find('=');
            if (name != std::string::npos && std::strncmp(entry, extra.c_str(), name + 1) == 0)
                return true;
        }
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!replaced(*e))
            environment.push_back(*e);
    for (const std::string& extra : options.environment)
        environment.push_back(extra);
    if (options.set_display)
        environment.push_back("DISPLAY=" + options.display);
    if (options.test_shim) {
        control_path_ = make_output_file("control");
        control_ = make_control_page(control_path_);
        control_->hold_pictures = options.hold_pictures ? 1 : 0;
        control_->hold_exit = options.hold_at_exit ? 1 : 0;
        set_variable(environment, "ONDREL_TEST_CONTROL", control_path_, 0);
        set_variable(environment, "LD_PRELOAD", test_shim_path(), ':');
        // A sanitized program wants its runtime first; the shim comes first.
        set_variable(environment, "ASAN_OPTIONS", "verify_asan_link_order=0", ':');
    }
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> words = {path};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    start_time_ = now_seconds();
    pid_ = fork_tied_child(options.ignored_signals);
    if (pid_ == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
        if (in < 0 || out < 0 || err < 0)
            _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (options.cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET((size_t)options.cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0)
                _exit(124);
        }
        if (options.nice != 0 && setpriority(PRIO_PROCESS, 0, options.nice) != 0)
            _exit(123);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

Program::~Program()
{
    if (!reaped_)
        stop_and_reap(pid_, SIGKILL, 5.0);
    std::remove(out_path_.c_str());
    std::remove(err_path_.c_str());
    if (control_) {
        munmap(control_, sizeof *control_);
        std::remove(control_path_.c_str());
    }
}

void Program::record(int wstatus)
{
    reaped_ = true;
    forget_child(pid_);
    exit_time_ = now_seconds() - start_time_;
    exit_.exited = WIFEXITED(wstatus);
    exit_.status = exit_.exited ? WEXITSTATUS(wstatus) : -1;
    exit_.signalled = WIFSIGNALED(wstatus);
    exit_.signal = exit_.signalled ? WTERMSIG(wstatus) : 0;
    exit_.core = exit_.signalled && WCOREDUMP(wstatus);
}

bool Program::running()
{
    if (reaped_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
        record(status);
    return !reaped_;
}

bool Program::wait_exit(double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    while (running()) {
        if (now_seconds() > end)
            return false;
        sleep_ms(1);
    }
    return true;
}

// The whole of a file, or "" if it cannot be read.
static std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Program::output() const
{
    return standard_output() + standard_error();
}

std::string Program::standard_output() const
{
    return file_text(out_path_);
}

std::string Program::standard_error() const
{
    return file_text(err_path_);
}

double Program::main_cpu_seconds() const
{
    // The first field of schedstat is the time on a CPU in nanoseconds; the
    // main thread's id is the process id.
    std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/schedstat");
    unsigned long long ns = 0;
    if (!(in >> ns))
        return 0.0;
    return (double)ns * 1e-9;
}

// A numeric field of a /proc status file, or -1.
static long status_field(const std::string& path, const std::string& field)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::atol(line.c_str() + field.size());
    return -1;
}

long Program::main_voluntary_switches() const
{
    return status_field("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/status",
                        "voluntary_ctxt_switches:");
}

long Program::resident_kb() const
{
    return status_field("/proc/" + std::to_string(pid_) + "/status", "VmRSS:");
}

void Program::signal(int sig)
{
    if (!reaped_)
        kill(pid_, sig);
}

void Program::starve(double seconds, int run_us, int period_us)
{
    const double end = now_seconds() + seconds;
    while (running() && now_seconds() < end) {
        kill(pid_, SIGCONT);
        // A sleep would overshoot a few microseconds by far; spin instead.
        const double stop_at = now_seconds() + run_us * 1e-6;
        while (now_seconds() < stop_at) {
        }
        kill(pid_, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::microseconds(period_us - run_us));
    }
    signal(SIGCONT);
}

// Atomic access to a field of the control page shared with the program.
#define CONTROL_LOAD(field) __atomic_load_n(&control_->field, __ATOMIC_SEQ_CST)
#define CONTROL_STORE(field, value) __atomic_store_n(&control_->field, (value), __ATOMIC_SEQ_CST)

void Program::set_spin_ns(int ns)
{
    if (control_)
        CONTROL_STORE(spin_ns, ns);
}

void Program::hold_at_exit(bool on)
{
    if (control_)
        CONTROL_STORE(hold_exit, on ? 1 : 0);
}

void Program::let_exit()
{
    if (control_)
        CONTROL_STORE(release_exit, 1);
}

bool Program::library_exit_begun() const
{
    return control_ && CONTROL_LOAD(exits) != 0;
}

long Program::exit_voluntary_switches() const
{
    if (!control_ || !CONTROL_LOAD(exits))
        return -1;
    return CONTROL_LOAD(exit_switches);
}

void Program::hold_pictures(bool on)
{
    if (control_)
        CONTROL_STORE(hold_pictures, on ? 1 : 0);
}

unsigned Program::pictures_shown() const
{
    return control_ ? CONTROL_LOAD(pictures) : 0u;
}

void Program::release_pictures()
{
    if (control_)
        CONTROL_STORE(released, CONTROL_LOAD(pictures));
}

void Program::hold_in_wait(bool on)
{
    if (control_)
        CONTROL_STORE(hold_wait, on ? 1 : 0);
}

int Program::held_at() const
{
    return control_ ? CONTROL_LOAD(held) : ONDREL_HELD_NOWHERE;
}

bool Program::wait_held_at_exit(double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    while (control_ && running() && now_seconds() < end) {
        if (held_at() == ONDREL_HELD_AT_EXIT)
            return true;
        sleep_ms(1);
    }
    return false;
}

bool Program::wait_held_at_picture(unsigned count, double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    while (control_ && running() && now_seconds() < end) {
        const int where = held_at();
        if (where == ONDREL_HELD_AT_PICTURE && pictures_shown() >= count)
            return true;
        if (where == ONDREL_HELD_AT_EXIT)
            return false;
        sleep_ms(1);
    }
    return false;
}

bool Program::wait_held_in_wait(double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    while (control_ && running() && now_seconds() < end) {
        if (held_at() == ONDREL_HELD_IN_WAIT)
            return true;
        sleep_ms(1);
    }
    return false;
}

bool Program::wait_keyboard(int keys, bool buffered, double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    while (control_ && running() && now_seconds() < end) {
        // The shim refreshes the two fields every millisecond while it holds.
        if (held_at() != ONDREL_HELD_NOWHERE && CONTROL_LOAD(keys) == keys &&
            (CONTROL_LOAD(buffered) != 0) == buffered) {
            sleep_ms(3);
            if (CONTROL_LOAD(keys) == keys && (CONTROL_LOAD(buffered) != 0) == buffered)
                return true;
        }
        sleep_ms(1);
    }
    return false;
}

#undef CONTROL_LOAD
#undef CONTROL_STORE

WindowKeeper::WindowKeeper(XClient& client, WindowId window) : client_(client), window_(window)
{
    Display* d = client_.display();
    int event_base = 0, error_base = 0;
    XWindowAttributes attributes;
    if (!XCompositeQueryExtension(d, &event_base, &error_base) ||
        !XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable)
        return;
    width_ = attributes.width;
    height_ = attributes.height;
    XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
    pixmap_ = XCompositeNameWindowPixmap(d, window);
    XSync(d, False);
}

WindowKeeper::~WindowKeeper()
{
    if (!pixmap_ || !client_.ok())
        return;
    XFreePixmap(client_.display(), pixmap_);
    XSync(client_.display(), False);
}

bool WindowKeeper::capture(Picture& out)
{
    if (!pixmap_ || !client_.ok())
        return false;
    return capture_drawable(client_.display(), pixmap_, width_, height_, out);
}

SilentDisplay::SilentDisplay()
{
    // Xlib looks for display :N first at the abstract socket
    // "/tmp/.X11-unix/XN"; a number whose socket file is also free is used
    // by no local server.
    for (int number = 600; number < 1600 && listener_ < 0; ++number) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        if (access(path.c_str(), F_OK) == 0)
            continue;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const socklen_t length = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        if (bind(fd, (const sockaddr*)&address, length) == 0 && listen(fd, 64) == 0) {
            listener_ = fd;
            number_ = number;
        } else {
            close(fd);
        }
    }
    if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot listen for a silent display");
    thread_ = std::thread([this] { take_connections(); });
}

void SilentDisplay::take_connections()
{
    // Every connection is kept, and nothing is read from it or written.
    for (;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (p[0].revents & POLLIN) {
            const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                taken_.push_back(c);
                ++connections_;
            }
        }
    }
}

SilentDisplay::~SilentDisplay()
{
    const char byte = 0;
    if (write(wake_[1], &byte, 1) != 1)
        std::perror("SilentDisplay");
    if (thread_.joinable())
        thread_.join();
    for (int fd : taken_)
        close(fd);
    for (int fd : {listener_, wake_[0], wake_[1]})
        close(fd);
}

TemporaryDirectory::TemporaryDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/ondrel-e2e-dir-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TemporaryDirectory::~TemporaryDirectory()
{
    for (const std::string& name : names())
        std::remove((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
}

std::string TemporaryDirectory::write(const std::string& name, const std::string& bytes)
{
    const std::string path = path_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string TemporaryDirectory::copy(const std::string& name, const std::string& from)
{
    struct stat s;
    if (stat(from.c_str(), &s) != 0)
        throw std::runtime_error("cannot read " + from);
    const std::string path = write(name, file_text(from));
    chmod(path.c_str(), s.st_mode & 07777);
    return path;
}

std::vector<std::string> TemporaryDirectory::names() const
{
    std::vector<std::string> found;
    if (DIR* d = opendir(path_.c_str())) {
        while (const dirent* entry = readdir(d))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                found.push_back(entry->d_name);
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

void adopt_orphans()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

std::vector<std::string> orphans()
{
    std::vector<std::string> found;
    const std::string self = std::to_string(getpid());
    // The children of every thread of this process.
    std::vector<pid_t> pids;
    DIR* tasks = opendir(("/proc/" + self + "/task").c_str());
    if (!tasks)
        return found;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream in("/proc/" + self + "/task/" + task->d_name + "/children");
        pid_t pid = 0;
        while (in >> pid)
            pids.push_back(pid);
    }
    closedir(tasks);
    std::lock_guard<std::mutex> hold(started_lock);
    for (const pid_t pid : pids) {
        if (started_children.count(pid))
            continue;
        const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        // Zombies are gone already; so are the shells of run_with_display.
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size() ||
            stat[close + 2] == 'Z')
            continue;
        const std::string name = stat.substr(open + 1, close - open - 1);
        if (name == "sh")
            continue;
        found.push_back(std::to_string(pid) + " (" + name + ")");
    }
    return found;
}

std::vector<SharedSegment> shared_segments()
{
    // key shmid perms size cpid lpid nattch ...; perms in octal.
    std::vector<SharedSegment> segments;
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long key = 0;
        SharedSegment s;
        long cpid = 0, lpid = 0, uid = 0, gid = 0, cuid = 0, cgid = 0, atime = 0, dtime = 0;
        if (fields >> key >> s.id >> std::oct >> s.mode >> std::dec >> s.size >> cpid >> lpid >> s.attached >>
            uid >> gid >> cuid >> cgid >> atime >> dtime >> s.changed) {
            s.creator = (pid_t)cpid;
            segments.push_back(s);
        }
    }
    return segments;
}

std::vector<SharedSegment> shared_segments_of(pid_t pid, long since)
{
    std::vector<SharedSegment> mine;
    for (const SharedSegment& s : shared_segments())
        if (s.creator == pid && s.changed >= since)
            mine.push_back(s);
    return mine;
}

void destroy_window(XClient& client, WindowId window)
{
    XDestroyWindow(client.display(), window);
    XSync(client.display(), False);
}

std::string run_with_display(const std::string& display, const std::string& command)
{
    const std::string line = "DISPLAY=" + display + " " + command + " 2>&1";
    FILE* p = popen(line.c_str(), "r");
    if (!p)
        return "";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        text.append(buffer, n);
    pclose(p);
    return text;
}

}  // namespace e2e

// Outputs through temporary names or in place, and their clean-up on a
// failure or a signal.
#include "tools/output.h"

#include "tools/cli.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace {

// Temporary names at once: a TSV and a heat map, a spikes file and a
// picture, a crossings file.
const int SLOTS = 4;
// Children at once: gnuplot, drawing ondrel-map's heat map.
const int MAX_CHILDREN = 4;

// Written with the ending signals blocked, read by the handler.
char temporary_name[SLOTS][PATH_MAX + 16];
volatile sig_atomic_t slot_used[SLOTS];
volatile pid_t children[MAX_CHILDREN];
// The process whose temporaries these are: a forked child is not.
volatile pid_t owner = 0;

// The signals that end a process by default and that a run cleans up after.
// SIGXFSZ is not one: the tools ignore it, so that a write past the file
// size limit fails with EFBIG and is reported like any other write error.
const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE,
                              SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
// Those this process handles (the others were ignored when it started).
bool handled[NSIG];
// SIGXFSZ's action when the tool started, given back to its children.
bool file_size_signal_taken = false;

// The set of the ending signals.
sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// Blocks the ending signals for its lifetime.
struct SignalsBlocked {
    sigset_t before;
    SignalsBlocked()
    {
        const sigset_t set = ending_signals();
        sigprocmask(SIG_BLOCK, &set, &before);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &before, nullptr); }
};

// Makes this process the owner of the temporaries and children, cleaned up
// by the failure exits (cli.h) too.
void claim_ownership()
{
    if (owner == 0) {
        owner = getpid();
        set_clean_up_before_exit(clean_up_outputs);
    }
}

// On an ending signal: the clean-up, then the signal ends the process as it
// would have.
void on_ending_signal(int sig)
{
    clean_up_outputs();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The directory part of a path ("." for a bare name).
std::string parent_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path with symlinks in its last component followed as far as they lead.
std::string follow_links(std::string path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return path;
        const std::string to(target, (size_t)length);
        path = to[0] == '/' ? to : parent_of(path) + "/" + to;
    }
    return path;
}

// Opens an existing file that is not a regular one, in place.
bool open_in_place(const std::string& path, Output& out, std::string& why)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    out.file = fdopen(fd, "w");
    if (!out.file) {
        why = "cannot write " + path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

// The temporary name for path: PATH.partXXXXXX, its last component cut
// short where the directory would not take a name that long.
std::string temporary_template(const std::string& path)
{
    static const char SUFFIX[] = ".partXXXXXX";
    const size_t suffix = sizeof SUFFIX - 1;
    const size_t slash = path.find_last_of('/');
    const size_t base_start = slash == std::string::npos ? 0 : slash + 1;
    long longest = pathconf(parent_of(path).c_str(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    const size_t base = path.size() - base_start;
    const size_t keep = (size_t)longest > suffix ? (size_t)longest - suffix : 1;
    return path.substr(0, base_start + (base < keep ? base : keep)) + SUFFIX;
}

// Creates the temporary file that will become path, in its directory, with
// mode; notes it in a free slot.
bool open_temporary(const std::string& path, mode_t mode, Output& out, std::string& why)
{
    std::string name = temporary_template(path);
    if (name.size() >= sizeof temporary_name[0]) {
        why = "cannot create " + path + ": " + strerror(ENAMETOOLONG);
        return false;
    }
    claim_ownership();
    int fd = -1, error = 0, slot = -1;
    {
        const SignalsBlocked blocked;
        for (int s = 0; s < SLOTS && slot < 0; ++s)
            if (!slot_used[s])
                slot = s;
        if (slot < 0)
            fatal("too many outputs at once");
        fd = mkostemp(&name[0], O_CLOEXEC);
        error = errno;
        if (fd >= 0) {
            memcpy(temporary_name[slot], name.c_str(), name.size() + 1);
            slot_used[slot] = 1;
        }
    }
    if (fd < 0) {
        why = "cannot create " + path + ": " + strerror(error);
        return false;
    }
    out.slot = slot;
    fchmod(fd, mode);
    out.file = fdopen(fd, "w");
    if (!out.file)
        fatal("cannot write " + name + ": " + strerror(errno));
    return true;
}

// Frees a temporary name's slot; removes the file too when asked.
void release_slot(int slot, bool remove)
{
    const SignalsBlocked blocked;
    if (remove)
        unlink(temporary_name[slot]);
    slot_used[slot] = 0;
}

}  // namespace

FileIdentity identify(const std::string& path)
{
    FileIdentity id;
    struct stat info;
    if (path == "-") {
        if (fstat(STDOUT_FILENO, &info) == 0) {
            id.exists = true;
            id.character_device = S_ISCHR(info.st_mode);
            id.device = info.st_dev;
            id.inode = info.st_ino;
        }
        return id;
    }
    if (stat(path.c_str(), &info) == 0) {
        id.exists = true;
        id.character_device = S_ISCHR(info.st_mode);
        id.device = info.st_dev;
        id.inode = info.st_ino;
    }
    const std::string resolved = follow_links(path);
    std::string base = resolved.substr(resolved.find_last_of('/') + 1);
    if (stat(parent_of(resolved).c_str(), &info) == 0 && !base.empty()) {
        id.directory_known = true;
        id.directory_device = info.st_dev;
        id.directory_inode = info.st_ino;
        id.base = base;
    }
    return id;
}

bool same_file(const FileIdentity& a, const FileIdentity& b)
{
    if (a.character_device || b.character_device)
        return false;
    if (a.exists && b.exists)
        return a.device == b.device && a.inode == b.inode;
    return a.directory_known && b.directory_known && a.directory_device == b.directory_device &&
           a.directory_inode == b.directory_inode && a.base == b.base;
}

// True when name is base_prefix, a number from 1 to count with no leading
// zero, then suffix.
static bool is_numbered(const std::string& name, const std::string& base_prefix,
                        const std::string& suffix, long count)
{
    if (name.size() <= base_prefix.size() + suffix.size() || name.compare(0, base_prefix.size(), base_prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string digits = name.substr(base_prefix.size(), name.size() - base_prefix.size() - suffix.size());
    if (digits[0] == '0' || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stol(digits) <= count;
}

// Calls look(path) for each existing name PREFIX<k>SUFFIX, k from 1 to
// count, until it returns true; true if one did.
template <class Look>
static bool any_existing_numbered(const std::string& prefix, const std::string& suffix, long count, Look&& look)
{
    const std::string base_prefix = prefix.substr(prefix.find_last_of('/') + 1);
    const std::string directory = parent_of(prefix + "x");
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir))
        if (!found && is_numbered(entry->d_name, base_prefix, suffix, count))
            found = look(directory + "/" + entry->d_name);
    closedir(dir);
    return found;
}

// True when a name not yet made is to be one of PREFIX<k>SUFFIX.
static bool is_numbered_name_to_be(const std::string& prefix, const std::string& suffix, long count,
                                   const FileIdentity& other)
{
    struct stat info;
    return !other.exists && other.directory_known && stat(parent_of(prefix + "x").c_str(), &info) == 0 &&
           other.directory_device == info.st_dev && other.directory_inode == info.st_ino &&
           is_numbered(other.base, prefix.substr(prefix.find_last_of('/') + 1), suffix, count);
}

bool any_numbered_name_is(const std::string& prefix, const std::string& suffix, long count,
                          const FileIdentity& other)
{
    if (is_numbered_name_to_be(prefix, suffix, count, other))
        return true;
    // An existing name may be the file, or a symlink to where it would be.
    return any_existing_numbered(prefix, suffix, count,
                                 [&](const std::string& path) { return same_file(identify(path), other); });
}

bool numbered_names_share_a_file(const std::string& prefix, const std::string& suffix, long count,
                                 std::string& first, std::string& second)
{
    std::map<std::pair<dev_t, ino_t>, std::string> seen;
    any_existing_numbered(prefix, suffix, count, [&](const std::string& path) {
        const FileIdentity id = identify(path);
        // A symlink to another of the names, made or not.
        if (is_numbered_name_to_be(prefix, suffix, count, id) &&
            follow_links(path) != path) {
            first = path;
            second = follow_links(path);
            return true;
        }
        if (!id.exists || id.character_device)
            return false;
        const auto known = seen.emplace(std::make_pair(id.device, id.inode), path);
        if (known.second)
            return false;
        first = known.first->second;
        second = path;
        return true;
    });
    return !first.empty();
}

bool numbered_outputs_can_be_made(const std::string& prefix, const std::string& suffix, long count,
                                  std::string& why)
{
    if (!can_create_beside(prefix + "1" + suffix, why))
        return false;
    return !any_existing_numbered(prefix, suffix, count, [&](const std::string& path) {
        struct stat file;
        if (stat(path.c_str(), &file) != 0) {
            // A symlink to a name not yet made is made; a loop never is.
            if (errno == ENOENT)
                return false;
            why = "cannot write " + path + ": " + strerror(errno);
            return true;
        }
        if (S_ISDIR(file.st_mode))
            why = "cannot write " + path + ": " + strerror(EISDIR);
        else if (S_ISSOCK(file.st_mode))  // what open would say of it
            why = "cannot write " + path + ": " + strerror(ENXIO);
        else if (S_ISREG(file.st_mode) && access(path.c_str(), W_OK) != 0)
            why = "cannot write " + path + ": " + strerror(errno);
        else
            return false;
        return true;
    });
}

bool can_create_beside(const std::string& path, std::string& why)
{
    // The name itself must be one the file system takes.
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 && errno != ENOENT) {
        why = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    Output probe;
    if (!open_temporary(path, 0600, probe, why))
        return false;
    fclose(probe.file);
    release_slot(probe.slot, true);
    return true;
}

bool open_output(const std::string& path, Output& out, std::string& why)
{
    out = Output();
    out.path = path;
    if (path == "-") {
        out.file = stdout;
        out.name = "standard output";
        out.is_stdout = true;
        return true;
    }
    out.name = path;
    if (path.empty()) {
        why = "the file name is empty";
        return false;
    }
    // A symlink is left as it is: what it leads to is the file written.
    out.target = follow_links(path);
    struct stat info;
    if (lstat(out.target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            why = "cannot write " + path + ": " + strerror(EISDIR);
            return false;
        }
        if (!S_ISREG(info.st_mode))
            return open_in_place(path, out, why);
        // A file the user may not write is not replaced behind its back.
        if (access(out.target.c_str(), W_OK) != 0) {
            why = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
        return open_temporary(out.target, info.st_mode & 07777, out, why);
    }
    if (errno != ENOENT) {
        why = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    const mode_t mask = umask(0);
    umask(mask);
    return open_temporary(out.target, 0666 & ~mask, out, why);
}

void refuse_standard_output_file(const char* option, const std::string& path)
{
    if (path != "-" && same_file(identify(path), identify("-")))
        usage_error(std::string(option) + ": " + path + " is the file standard output goes to");
}

Output lines_output(bool data_on_stdout)
{
    Output lines;
    std::string why;
    if (!data_on_stdout) {
        open_output("-", lines, why);
        return lines;
    }
    lines.file = stderr;
    lines.name = "standard error";
    return lines;
}

void output_write(Output& out, const void* data, size_t size)
{
    errno = 0;
    if (size > 0 && fwrite(data, 1, size, out.file) != size)
        write_error(out.name);
}

void output_write(Output& out, const std::string& text)
{
    output_write(out, text.data(), text.size());
}

void output_flush(Output& out)
{
    errno = 0;
    if (fflush(out.file) != 0 || ferror(out.file))
        write_error(out.name);
}

void finish_output(Output& out)
{
    FILE* file = out.file;
    out.file = nullptr;
    errno = 0;
    const bool failed_before = ferror(file) != 0;
    // fclose writes what is still buffered: its error is the last write's.
    if (fclose(file) != 0 || failed_before)
        write_error(out.name);
    if (out.slot < 0)
        return;
    if (rename(temporary_name[out.slot], out.target.c_str()) != 0)
        fatal("cannot rename " + std::string(temporary_name[out.slot]) + " to " + out.target + ": " +
              strerror(errno));
    release_slot(out.slot, false);
    out.slot = -1;
}

pid_t wait_for_child(pid_t pid, int& status)
{
    siginfo_t info;
    for (;;) {
        memset(&info, 0, sizeof info);
        // Waits without reaping, so that the clean-up never kills a pid that
        // is no longer this process's child.
        if (waitid(pid < 0 ? P_ALL : P_PID, pid < 0 ? 0 : (id_t)pid, &info, WEXITED | WNOWAIT) == 0)
            break;
        if (errno != EINTR)
            return -1;
    }
    const SignalsBlocked blocked;
    const pid_t got = waitpid(info.si_pid, &status, 0);
    if (got > 0)
        for (int c = 0; c < MAX_CHILDREN; ++c)
            if (children[c] == got)
                children[c] = 0;
    return got;
}

pid_t start_child()
{
    claim_ownership();
    const SignalsBlocked blocked;
    const pid_t pid = fork();
    if (pid == 0) {
        for (int sig : ENDING_SIGNALS)
            if (handled[sig])
                signal(sig, SIG_DFL);
        if (file_size_signal_taken)
            signal(SIGXFSZ, SIG_DFL);
    } else if (pid > 0) {
        int c = 0;
        while (c < MAX_CHILDREN && children[c] != 0)
            ++c;
        if (c == MAX_CHILDREN) {
            kill(pid, SIGKILL);
            fatal("too many child processes at once");
        }
        children[c] = pid;
    }
    return pid;
}

void clean_up_outputs()
{
    if (owner != getpid())
        return;
    const int saved = errno;
    for (int c = 0; c < MAX_CHILDREN; ++c) {
        const pid_t pid = children[c];
        if (pid <= 0)
            continue;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        children[c] = 0;
    }
    for (int s = 0; s < SLOTS; ++s)
        if (slot_used[s]) {
            unlink(temporary_name[s]);
            slot_used[s] = 0;
        }
    errno = saved;
}

void clean_up_on_signals()
{
    claim_ownership();
    // With SIGCHLD ignored (as some launchers leave it) the tool's children
    // would be reaped unseen and could not be waited for.
    signal(SIGCHLD, SIG_DFL);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending_signals();
    for (int sig : ENDING_SIGNALS) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;  // ignored by whoever started the tool: left so
        sigaction(sig, &action, nullptr);
        handled[sig] = true;
    }
    struct sigaction old;
    if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        signal(SIGXFSZ, SIG_IGN);
        file_size_signal_taken = true;
    }
}

// Running tools and reading their files for the tool tests.
#include "tests/support/run.h"

#include "clock/clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tools {

namespace {

// Seconds on the monotonic clock.
double now_seconds()
{
    return monotonic_seconds();
}

// In the child: sets up the descriptors, limits and signals, then runs the program.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& arguments,
                             int out_fd, int err_fd, const RunOptions& options)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null_fd = open("/dev/null", O_RDWR);
    // A negative descriptor stands for /dev/null. start passes -1 for err_fd, so a background
    // tool's standard error is dropped, while run captures it.
    dup2(options.stdin_fd >= 0 ? options.stdin_fd : null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    // An ignored signal stays ignored across exec, so SIG_DFL is set explicitly. Otherwise the
    // tool would inherit whatever this process ignores.
    signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    signal(SIGCHLD, options.ignore_sigchld ? SIG_IGN : SIG_DFL);
    // The limit covers every regular file the tool writes, including the temporary files that
    // capture its output. A write past it raises SIGXFSZ, which kills the tool unless that signal
    // is ignored.
    if (options.file_size_limit > 0) {
        const rlimit limit = {(rlim_t)options.file_size_limit, (rlim_t)options.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // This comes before exec, so a relative program path containing a slash is looked up from the
    // new directory.
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
        _exit(126);
    // putenv keeps the pointer rather than a copy. The strings belong to options, which stays
    // alive until exec replaces the process.
    for (const std::string& setting : options.environment)
        putenv(const_cast<char*>(setting.c_str()));
    // The group must change first, because once setuid has given up root, setgid would be refused.
    // A process not started as root keeps its user.
    if (options.as_nobody && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(125);
    // A foreign build's tools run through the emulator (its words, split at
    // spaces, before the program), as the tests themselves do.
    std::vector<std::string> emulator;
    std::istringstream words(ONDREL_TEST_EMULATOR);
    for (std::string word; words >> word;)
        emulator.push_back(word);
    // The pointers refer to strings owned by emulator, program and arguments, so none of these may
    // change before exec. Emulator words "e -x", program "p" and argument "a" give e, -x, p, a and
    // the closing null.
    std::vector<char*> argv;
    for (const std::string& word : emulator)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv returns only on failure and does not search the PATH. _exit skips static destructors
    // and stdio flushing, which in this forked copy would remove the parent's scratch directories
    // and write its buffered output twice.
    execv(argv[0], argv.data());
    _exit(127);
}

// A temporary file opened for reading and writing, already unlinked.
int anonymous_file()
{
    char name[] = "/tmp/ondrel-tools-test.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    // The file lives on without a name until its last descriptor is closed, so nothing is left
    // behind even if the test dies.
    unlink(name);
    return fd;
}

}  // namespace

std::string read_to_end(int fd)
{
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)got);
    return text;
}

namespace {

// Everything written to a descriptor from its start.
std::string read_all(int fd)
{
    // The child's writes moved the file offset it shares with this descriptor. Without the seek,
    // reading would start at the end and find nothing.
    lseek(fd, 0, SEEK_SET);
    return read_to_end(fd);
}

}  // namespace

// A node of the character device major:minor in this process's devices
// directory, or system_path where none can be made or used.
static std::string device_node(const char* name, unsigned major, unsigned minor, const char* system_path)
{
    // One directory serves both devices. It is made on the first call and removed when the process
    // exits.
    static ScratchDir devices;
    const std::string path = devices / name;
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0 && errno != EEXIST)
        return system_path;
    // The umask cuts the mode given to mknod, so the full permissions are set here.
    chmod(path.c_str(), 0666);
    // Making a node does not prove it usable: a file system mounted nodev refuses to open it. The
    // trial open catches that and falls back to the system's path.
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return system_path;
    close(fd);
    return path;
}

const std::string& null_device()
{
    static const std::string path = device_node("null", 1, 3, "/dev/null");
    return path;
}

const std::string& full_device()
{
    static const std::string path = device_node("full", 1, 7, "/dev/full");
    return path;
}

RunOptions full_stdout()
{
    RunOptions options;
    options.stdout_path = "/dev/full";
    return options;
}

Outcome run(const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options)
{
    // stdout_fd wins over stdout_path, and -1 then means there is nothing here to read or close.
    // Output is captured in a file, not a pipe, so a tool that writes a lot cannot block while
    // this function waits for it to end.
    const int out_fd = options.stdout_fd >= 0 ? -1
                       : options.stdout_path.empty()
                           ? anonymous_file()
                           : open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = anonymous_file();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        exec_child(program, arguments, options.stdout_fd >= 0 ? options.stdout_fd : out_fd, err_fd, options);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    Outcome r;
    // A tool killed by SIGKILL gives exited false, status -1 and signal 9. One that could not be
    // executed gives exited true and status 127.
    r.exited = WIFEXITED(wstatus);
    r.status = r.exited ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    if (out_fd >= 0) {
        // Output sent to a named file is left for the caller to read, and out stays empty.
        if (options.stdout_path.empty())
            r.out = read_all(out_fd);
        close(out_fd);
    }
    r.err = read_all(err_fd);
    close(err_fd);
    return r;
}

pid_t start(const std::string& program, const std::vector<std::string>& arguments, int stdout_fd,
            bool ignore_sigpipe, const std::string& directory)
{
    // The caller must reap the process, for instance with wait_for, and still owns stdout_fd. If
    // that is a pipe, its reader sees the end only after the caller closes its own copy too.
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        RunOptions options;
        options.ignore_sigpipe = ignore_sigpipe;
        options.directory = directory;
        exec_child(program, arguments, stdout_fd, -1, options);
    }
    return pid;
}

// Polls every 10 ms, checking the process before the clock, so even a zero timeout looks once.
// True means the process has been reaped and wstatus is set; after false it still needs to be
// stopped or waited for.
bool wait_for(pid_t pid, double timeout_s, int& wstatus)
{
    const double give_up = now_seconds() + timeout_s;
    for (;;) {
        const pid_t got = waitpid(pid, &wstatus, WNOHANG);
        if (got == pid)
            return true;
        if (now_seconds() > give_up)
            return false;
        usleep(10000);
    }
}

std::string describe(const Outcome& r)
{
    std::ostringstream s;
    if (r.exited)
        s << "exit status " << r.status;
    else
        s << "killed by signal " << r.signal;
    s << "; stderr: " << r.err;
    return s.str();
}

ScratchDir::ScratchDir()
{
    char name[] = "/tmp/ondrel-tools-test.XXXXXX";
    if (!mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

ScratchDir::~ScratchDir()
{
    const std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::vector<std::string> ScratchDir::names() const
{
    return names_in(path_);
}

std::vector<std::string> ScratchDir::names_in(const std::string& directory)
{
    std::vector<std::string> found;
    DIR* dir = opendir(directory.c_str());
    // A directory that cannot be opened gives the same empty list as an empty one.
    if (!dir)
        return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            found.push_back(name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

std::string read_file(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    if (ok)
        *ok = (bool)in;
    std::ostringstream s;
    // Inserting an empty file sets the fail bit on s, but str() still gives "". ok was already
    // decided by the opening.
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // A final newline adds no line: "a\nb\n" and "a\nb" both give two. Blank lines in between are
    // kept.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    // getline yields nothing after a trailing separator, so the last empty field is added here:
    // "a,b," gives "a", "b" and "". An empty line gives no fields.
    if (!line.empty() && line.back() == separator)
        fields.push_back("");
    return fields;
}

std::map<std::string, std::string> png_text_chunks(const std::string& png)
{
    std::map<std::string, std::string> text;
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0)
        return text;
    size_t at = 8;
    // Each chunk has 12 bytes around its data: length, type and a checksum, which is not verified
    // here.
    while (at + 12 <= png.size()) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(png.data() + at);
        // The length is big-endian, so bytes 0, 0, 1, 2 give 258. Reading through unsigned char
        // keeps bytes above 127 from turning negative.
        const size_t length = (size_t)b[0] << 24 | (size_t)b[1] << 16 | (size_t)b[2] << 8 | b[3];
        // A chunk cut short ends the walk, and the texts found before it are kept.
        if (at + 12 + length > png.size())
            break;
        if (png.compare(at + 4, 4, "tEXt") == 0) {
            const std::string chunk = png.substr(at + 8, length);
            // The first NUL separates keyword from text. In "Comment", NUL, "hi" it is at 7 and
            // the text starts at 8. A repeated keyword keeps its last text.
            const size_t nul = chunk.find('\0');
            if (nul != std::string::npos)
                text[chunk.substr(0, nul)] = chunk.substr(nul + 1);
        }
        at += 12 + length;
    }
    return text;
}

bool have_command(const std::string& name)
{
    // The name is placed between single quotes for the shell, so it must not contain one.
    const std::string command = "command -v '" + name + "' >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

std::string field(const std::string& line, const std::string& name)
{
    const std::vector<std::string> words = split(line, ' ');
    // The first match wins, and the last word is never tried because no value follows it. In
    // "current 28 syn_str 30", syn_str gives "30".
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == name)
            return words[i + 1];
    return "";
}

}  // namespace tools

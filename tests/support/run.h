// run.h - runs a headless tool the way a shell does and keeps what it did:
// its exit, its standard output and error, each in full. Also a scratch
// directory per test and small file helpers.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tools {

// How a run ended and what it wrote.
struct Outcome {
    bool exited = false;
    int status = -1;      // when exited
    int signal = 0;       // when killed by a signal
    std::string out;      // standard output
    std::string err;      // standard error
};

// What to give the tool besides its arguments.
struct RunOptions {
    std::string stdout_path;      // standard output to this file instead of captured
    int stdout_fd = -1;           // or to this descriptor
    bool ignore_sigpipe = false;  // start it with SIGPIPE ignored
    std::string directory;        // working directory ("" for this one)
    long file_size_limit = 0;     // RLIMIT_FSIZE in bytes (0: none)
    bool ignore_sigxfsz = false;  // so that a write past the limit fails with EFBIG
    bool ignore_sigchld = false;  // start it with SIGCHLD ignored, as some launchers do
    bool as_nobody = false;       // run as user nobody when started as root
    int stdin_fd = -1;            // standard input from this descriptor (else /dev/null)
    std::vector<std::string> environment;  // NAME=value set for the program
};

// Options with standard output to /dev/full.
RunOptions full_stdout();

// Devices to name as a tool's output: nodes of /dev/null's and /dev/full's
// devices in a directory of this test process where it may make them (as
// root), so that a fault that replaced a device named as an output by a file
// replaces only these; the system's own otherwise (which only root could
// replace).
const std::string& null_device();
const std::string& full_device();

// Runs program with arguments and waits for it.
Outcome run(const std::string& program, const std::vector<std::string>& arguments,
        const RunOptions& options = RunOptions());

// Starts program in the background; its output goes to the given descriptor
// (or /dev/null if -1). Returns the process id.
pid_t start(const std::string& program, const std::vector<std::string>& arguments, int stdout_fd,
            bool ignore_sigpipe = false, const std::string& directory = "");

// Waits up to timeout_s for the process to end; false on timeout.
bool wait_for(pid_t pid, double timeout_s, int& wstatus);

// Everything that can still be read from a descriptor, to its end.
std::string read_to_end(int fd);

// Says how a run ended, for failure messages.
std::string describe(const Outcome& r);

// A fresh empty directory, removed with everything in it on destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    // path()/name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names in the directory, sorted.
    std::vector<std::string> names() const;
    // The names in any directory, sorted.
    static std::vector<std::string> names_in(const std::string& directory);

private:
    std::string path_;
};

// The whole content of a file ("" if unreadable); ok tells whether it was read.
std::string read_file(const std::string& path, bool* ok = nullptr);

// Lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

// Fields of a line split at a separator.
std::vector<std::string> split(const std::string& line, char separator);

// The value after a field's name in a sweep line ("" if absent).
std::string field(const std::string& line, const std::string& name);

// The tEXt chunks of a PNG, keyword to text (empty for what is no PNG).
std::map<std::string, std::string> png_text_chunks(const std::string& png);

// True when a command is found on the PATH.
bool have_command(const std::string& name);

}  // namespace tools

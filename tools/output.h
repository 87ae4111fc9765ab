// output.h - the files the headless tools write: an output never destroys
// what it names and never passes for complete when it is not.
//
// An output is named by a path, or by "-" for standard output. Symlinks are
// followed and left as they are: the file they lead to is the output. A
// regular file the user may write, or a name that does not exist yet, is
// written to a temporary name in the same directory (NAME.partXXXXXX, NAME
// cut short where the directory would not take the name; the mode of the
// file it replaces or 0666 less the umask) and renamed over NAME only when
// it is complete and closed without an error. Anything else that exists is
// opened and written in place: a device, a FIFO, a terminal.
//
// Two outputs that are one file (the same device and inode, or for names not
// yet made the same directory and name) are refused before any of them is
// opened; character devices (/dev/null, a terminal) may be shared.
//
// Nothing temporary survives: a failure (the exits of cli.h) and a signal
// that ends the tool (SIGINT, SIGTERM, SIGHUP, SIGPIPE and the others that
// end a process by default, unless the tool was started with them ignored)
// first end and wait for the children the tool has started (gnuplot), then
// remove the temporary names. Signals stay blocked while a
// temporary name is made or a child is started and registered, so neither
// can escape the clean-up. A child forked with start_child runs with the
// default signal actions and never cleans up what belongs to its parent.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

// Where a name leads: the file it names if it exists, and the directory and
// last component of the path that would be created (symlinks followed).
struct FileIdentity {
    bool exists = false;       // the name leads to an existing file
    bool character_device = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool directory_known = false;  // the directory below exists
    dev_t directory_device = 0;
    ino_t directory_inode = 0;
    std::string base;          // the last component, in that directory
};

// Where path leads ("-" is standard output). Never fails: a name whose
// directory is missing simply matches no other.
FileIdentity identify(const std::string& path);

// True when two identities are one file that must not take two outputs.
bool same_file(const FileIdentity& a, const FileIdentity& b);

// True when one of the names PREFIX<k>SUFFIX, k from 1 to count, is the file
// other is (for a run that writes one file per sweep).
bool any_numbered_name_is(const std::string& prefix, const std::string& suffix, long count,
                          const FileIdentity& other);

// True when two of the names PREFIX<k>SUFFIX, k from 1 to count, are one
// file (hard links, a symlink to another of them, made or not); first and
// second are their paths.
bool numbered_names_share_a_file(const std::string& prefix, const std::string& suffix, long count,
                                 std::string& first, std::string& second);

// True when a file can be made beside path (a temporary one is made and
// removed); false with the system's reason.
bool can_create_beside(const std::string& path, std::string& why);

// True when the outputs PREFIX<k>SUFFIX, k from 1 to count, can be made: a
// file can be made in their directory, and none of them that exists is a
// directory or a file the user may not write. False with the reason.
bool numbered_outputs_can_be_made(const std::string& prefix, const std::string& suffix, long count,
                                  std::string& why);

// Refuses, with status 2, an output file given with option that is the file
// standard output goes to (the tool's lines would be lost in it).
void refuse_standard_output_file(const char* option, const std::string& path);

// An output while it is written.
struct Output {
    FILE* file = nullptr;
    std::string path;     // as given
    std::string target;   // the file it leads to, symlinks followed
    std::string name;     // for messages: the path, or "standard output"
    int slot = -1;        // the temporary name's slot; -1 when written in place
    bool is_stdout = false;
};

// Opens path for writing as above; false with the reason (the caller's bad
// usage: an output that cannot be made is found before any work).
bool open_output(const std::string& path, Output& out, std::string& why);

// The output of a tool's lines (sweep lines, a report): standard output, or
// standard error when the data file an option names is standard output.
Output lines_output(bool data_on_stdout);

// Writes the bytes, or exits with status 1 naming the output.
void output_write(Output& out, const void* data, size_t size);
void output_write(Output& out, const std::string& text);

// Flushes what is buffered, or exits with status 1.
void output_flush(Output& out);

// Completes the output: flushes and closes it (standard output too), then
// gives a temporary file its name. Exits with status 1 on any failure, the
// temporary removed.
void finish_output(Output& out);

// Waits for the child pid (-1: any child) to end, reaps it and unregisters
// it as one step that no signal splits; its pid, or -1 with errno.
pid_t wait_for_child(pid_t pid, int& status);

// Forks with the ending signals blocked around the fork: the child has the
// default signal actions and the mask it had before, and cleans up nothing;
// the parent registers it, to be killed and waited for by the clean-up.
// Returns fork's result.
pid_t start_child();

// Ends and waits for the registered children, then removes every temporary
// name (async-signal-safe). The failure exits call it.
void clean_up_outputs();

// Installs the clean-up for the signals that end the tool, and sets SIGCHLD
// to its default so that the tool's children can be waited for. Call once,
// first.
void clean_up_on_signals();

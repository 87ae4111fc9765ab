// Finding the library's configuration file as the library does, and
// checking that it is UTF-8 text before the library reads it.
#include "app/library_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

// The library's test for a configuration file: there (through a symbolic
// link too) and not a directory.
static bool is_config_candidate(const std::string& path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0 && !S_ISDIR(s.st_mode);
}

// A directory name with the library's separator after it: none after an
// empty name, which then names the working directory.
static std::string as_directory(std::string name)
{
    if (!name.empty() && name.back() != '/')
        name += '/';
    return name;
}

// The directory of the running executable, with a separator after it.
static std::string executable_directory()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    const std::string exe(path, (size_t)n);
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string library_config_path()
{
    std::string candidates[6];
    int count = 0;
    candidates[count++] = executable_directory() + "allegro.cfg";
    if (const char* dir = std::getenv("ALLEGRO"))
        candidates[count++] = as_directory(dir) + "allegro.cfg";
    if (const char* home = std::getenv("HOME")) {
        candidates[count++] = as_directory(home) + "allegro.cfg";
        candidates[count++] = as_directory(home) + ".allegrorc";
    }
    candidates[count++] = "/etc/allegro.cfg";
    candidates[count++] = "/etc/allegrorc";
    for (int i = 0; i < count; ++i)
        if (is_config_candidate(candidates[i]))
            return candidates[i];
    return "";
}

// Reading text as UTF-8, byte by byte: where its first bad character is.
struct Utf8Reader {
    long long offset = 0;  // of the next byte
    long long start = 0;   // where the character being read began
    long long bad = -1;    // where the first bad character began, once there is one
    int missing = 0;       // bytes still due in that character
    unsigned char low = 0x80, high = 0xBF;  // the range of the next one
};

// Takes one byte: a well-formed character is 1 to 4 bytes, as RFC 3629 has
// them (no overlong forms, no surrogates, nothing above U+10FFFF).
static void read_utf8_byte(Utf8Reader& r, unsigned char b)
{
    const long long at = r.offset++;
    if (r.bad >= 0)
        return;
    if (r.missing > 0) {
        if (b < r.low || b > r.high) {
            r.bad = r.start;
            return;
        }
        r.low = 0x80;
        r.high = 0xBF;
        --r.missing;
        return;
    }
    r.start = at;
    if (b < 0x80)
        return;
    if (b >= 0xC2 && b <= 0xDF) {
        r.missing = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        r.missing = 2;
        if (b == 0xE0)
            r.low = 0xA0;
        if (b == 0xED)
            r.high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        r.missing = 3;
        if (b == 0xF0)
            r.low = 0x90;
        if (b == 0xF4)
            r.high = 0x8F;
    } else {
        r.bad = at;
    }
}

// Where the first bad character of the whole text began (one cut short by
// the end counts), or -1.
static long long first_bad_utf8(const Utf8Reader& r)
{
    if (r.bad >= 0)
        return r.bad;
    return r.missing > 0 ? r.start : -1;
}

std::string library_config_problem()
{
    const std::string path = library_config_path();
    if (path.empty())
        return "";
    // The library reads as many bytes as stat gives, from a file it can open.
    struct stat s;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    if (fstat(fd, &s) != 0 || s.st_size <= 0) {
        close(fd);
        return "";
    }
    Utf8Reader reader;
    long long left = (long long)s.st_size;
    unsigned char buffer[65536];
    while (left > 0 && reader.bad < 0) {
        const size_t want = left < (long long)sizeof buffer ? (size_t)left : sizeof buffer;
        const ssize_t n = read(fd, buffer, want);
        if (n <= 0)
            break;
        left -= n;
        for (ssize_t i = 0; i < n; ++i)
            read_utf8_byte(reader, buffer[i]);
    }
    close(fd);
    const long long bad = first_bad_utf8(reader);
    if (bad < 0)
        return "";
    char at[64];
    std::snprintf(at, sizeof at, " (at byte %lld)", bad + 1);
    return "The graphics library cannot read its configuration file " + path + ": it is not UTF-8 text" +
           at + "; mend or remove it";
}

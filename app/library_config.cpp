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

// The library's search for a text file of its own, name ("allegro.cfg",
// "entext.cfg"): beside the program, in $ALLEGRO, ~/name, ~/.STEMrc,
// /etc/name, /etc/STEMrc (STEM: name without ".cfg"); the first that is
// there, or "".
static std::string find_text_file(const std::string& name)
{
    const std::string stem = name.substr(0, name.size() - 4);
    std::string candidates[6];
    int count = 0;
    candidates[count++] = executable_directory() + name;
    if (const char* dir = std::getenv("ALLEGRO"))
        candidates[count++] = as_directory(dir) + name;
    if (const char* home = std::getenv("HOME")) {
        candidates[count++] = as_directory(home) + name;
        candidates[count++] = as_directory(home) + "." + stem + "rc";
    }
    candidates[count++] = "/etc/" + name;
    candidates[count++] = "/etc/" + stem + "rc";
    for (int i = 0; i < count; ++i)
        if (is_config_candidate(candidates[i]))
            return candidates[i];
    return "";
}

std::string library_config_path()
{
    return find_text_file("allegro.cfg");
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

// Says why the library cannot read the text file at path, or ""; the text
// read, when it is UTF-8, in text. The message names the file as what says
// ("its configuration file PATH").
static std::string text_file_problem(const std::string& path, const std::string& what, std::string& text)
{
    text.clear();
    // Never blocks: a FIFO is refused, not waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "";
    struct stat s;
    if (fstat(fd, &s) != 0 || S_ISCHR(s.st_mode)) {
        close(fd);  // a device such as /dev/null: the library reads nothing from it
        return "";
    }
    if (!S_ISREG(s.st_mode)) {
        close(fd);
        return "The graphics library cannot read " + what + ": it is not a regular file; replace or remove it";
    }
    // The library reads as many bytes as stat gives.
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
        text.append((const char*)buffer, (size_t)n);
    }
    close(fd);
    const long long bad = first_bad_utf8(reader);
    if (bad < 0)
        return "";
    text.clear();
    char at[64];
    std::snprintf(at, sizeof at, " (at byte %lld)", bad + 1);
    return "The graphics library cannot read " + what + ": it is not UTF-8 text" + at + "; mend or remove it";
}

// Text without the blanks around it.
static std::string trimmed(const std::string& text)
{
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
}

// Lower case, ASCII letters only, as the library compares names.
static std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

// The language a configuration's [system] section names, or "".
static std::string configured_language(const std::string& config)
{
    std::string section;
    size_t start = 0;
    while (start < config.size()) {
        size_t end = config.find('\n', start);
        if (end == std::string::npos)
            end = config.size();
        const std::string line = trimmed(config.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            section = lower(trimmed(line.substr(1, line.find(']') - 1)));
            continue;
        }
        const size_t equals = line.find('=');
        if (section == "system" && equals != std::string::npos && lower(trimmed(line.substr(0, equals))) == "language")
            return trimmed(line.substr(equals + 1));
    }
    return "";
}

// The language file the library will read for the configuration, or "": a
// path as it stands, a base name as NAMEtext.cfg in lower case, found as
// the configuration file is.
static std::string language_file_path(const std::string& config)
{
    const std::string language = configured_language(config);
    if (language.empty())
        return "";
    if (language.find('/') != std::string::npos)
        return is_config_candidate(language) ? language : "";
    return find_text_file(lower(language) + "text.cfg");
}

std::string library_config_problem()
{
    const std::string path = library_config_path();
    if (path.empty())
        return "";
    std::string config, language;
    const std::string problem = text_file_problem(path, "its configuration file " + path, config);
    if (!problem.empty())
        return problem;
    const std::string language_path = language_file_path(config);
    if (language_path.empty())
        return "";
    return text_file_problem(language_path, "the language file " + language_path + " that " + path + " names",
                             language);
}

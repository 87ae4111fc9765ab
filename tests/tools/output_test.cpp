// Every output of every tool, named in each way a user can name one: a new
// name, a regular file (replaced, its mode kept), the longest name the file
// system takes, a symlink to a longer file elsewhere (its target replaced
// whole, the link kept) or to a name not yet made (made), a directory or a
// symlink to one (refused), a device (/dev/null kept a device, /dev/full a
// failure), a FIFO (its reader gets the whole output), '-', two names for one
// file (refused before any work), a directory that cannot be written to, and
// a file system that fills up at the output's last bytes (the old file kept,
// nothing temporary left, status 1 with SIGXFSZ at its default or ignored).
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace tools;

namespace {

const std::string SWEEPS = ONDREL_SWEEPS_PATH;
const std::string MAP = ONDREL_MAP_PATH;
const std::string ACCURACY = ONDREL_ACCURACY_PATH;

// Files the outputs need besides themselves (the heat map's TSV, the merge's
// shards), made once, readable by anyone.
const ScratchDir& inputs()
{
    static ScratchDir dir;
    static const bool made = [] {
        chmod(dir.path().c_str(), 0755);
        for (const char* k : {"1", "2"})
            run(MAP, {"--current", "10:20:10", "--strength", "10", "--shard", std::string(k) + "/2", "-o",
                      dir / (std::string("p") + k + ".tsv")});
        return true;
    }();
    (void)made;
    return dir;
}

// One output of one tool, and how to name it on the command line.
struct Kind {
    const char* name;
    const std::string& program;
    std::function<std::vector<std::string>(const std::string& path)> arguments;
    bool any_name;  // any path can name it (a picture's name ends in <sweep>.png)
    bool png;       // compared as a whole PNG, not byte for byte (its Sim Time varies)
};

const Kind KINDS[] = {
    {"ondrel-sweeps --spikes", SWEEPS, [](const std::string& p) { return std::vector<std::string>{"--spikes", p, "1"}; }, true, false},
#ifdef ONDREL_TOOLS_PICTURES
    {"ondrel-sweeps --picture", SWEEPS,
     [](const std::string& p) { return std::vector<std::string>{"--picture", p.substr(0, p.size() - 5), "1"}; }, false, true},
#endif
    {"ondrel-map --output", MAP,
     [](const std::string& p) {
         return std::vector<std::string>{"--current", "10:20:10", "--strength", "10", "--no-heat-map", "-o", p};
     }, true, false},
    {"ondrel-map --heat-map", MAP,
     [](const std::string& p) {
         return std::vector<std::string>{"--current", "10:20:10", "--strength", "10:20:10", "--heat-map", p,
                                         "-o", null_device()};
     }, true, true},
    {"ondrel-map --merge --output", MAP,
     [](const std::string& p) {
         return std::vector<std::string>{"--merge", "--no-heat-map", "-o", p, inputs() / "p1.tsv", inputs() / "p2.tsv"};
     }, true, false},
    {"ondrel-accuracy --crossings", ACCURACY,
     [](const std::string& p) { return std::vector<std::string>{"--crossings", p, "1"}; }, true, false},
};

// The name every case gives the output.
const char OUT[] = "out1.png";

// A whole PNG: its signature and its end chunk.
bool whole_png(const std::string& data)
{
    return data.size() > 20 && data.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0 &&
           data.compare(data.size() - 8, 8, "IEND\xae\x42\x60\x82", 8) == 0;
}

// A scratch directory others may enter.
struct Dir : ScratchDir {
    Dir() { chmod(path().c_str(), 0755); }
};

void write_text(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f) << path;
    fputs(text.c_str(), f);
    fclose(f);
    chmod(path.c_str(), mode);
}

mode_t mode_of(const std::string& path, bool follow = true)
{
    struct stat info;
    if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0)
        return 0;
    return info.st_mode;
}

// Runs the tool with the output at path.
Outcome run_kind(const Kind& k, const std::string& path, RunOptions options = RunOptions())
{
    return run(k.program, k.arguments(path), options);
}

// What the output holds when written to a new name.
std::string reference(const Kind& k)
{
    Dir dir;
    const Outcome r = run_kind(k, dir / OUT);
    EXPECT_TRUE(r.exited && r.status == 0) << k.name << ": " << describe(r);
    return read_file(dir / OUT);
}

// The output is what the tool writes.
void expect_content(const Kind& k, const std::string& got, const std::string& want, const char* where)
{
    if (k.png)
        EXPECT_TRUE(whole_png(got)) << k.name << " " << where << ": not a whole PNG (" << got.size() << " bytes)";
    else
        EXPECT_TRUE(got == want) << k.name << " " << where << ": " << got.size() << " bytes, not " << want.size();
}

// A name of length bytes in dir for the output (a picture's ends in 1.png).
std::string name_of_length(size_t length)
{
    return std::string(length - 5, 'n') + "1.png";
}

// A new name, a regular file, the longest name, a symlink to a longer file
// elsewhere, a dangling symlink.
void files_and_links(const Kind& k, const std::string& want)
{
    Dir dir, elsewhere;
    Outcome r = run_kind(k, dir / OUT);
    ASSERT_TRUE(r.exited && r.status == 0) << k.name << ": " << describe(r);
    EXPECT_EQ(dir.names(), std::vector<std::string>{OUT}) << k.name;

    write_text(dir / OUT, "old\n", 0640);
    r = run_kind(k, dir / OUT);
    EXPECT_TRUE(r.exited && r.status == 0) << k.name << ": " << describe(r);
    expect_content(k, read_file(dir / OUT), want, "replacing a file");
    EXPECT_EQ(mode_of(dir / OUT) & 07777, 0640u) << k.name << ": the replaced file's mode is lost";
    EXPECT_EQ(dir.names(), std::vector<std::string>{OUT}) << k.name;

    // Any name the file system takes, made and then replaced.
    Dir long_names;
    const std::string longest = name_of_length(255);
    for (int round = 0; round < 2; ++round) {
        r = run_kind(k, long_names / longest);
        EXPECT_TRUE(r.exited && r.status == 0) << k.name << " to a 255-byte name: " << describe(r);
        expect_content(k, read_file(long_names / longest), want, "to a 255-byte name");
        EXPECT_EQ(long_names.names(), std::vector<std::string>{longest}) << k.name;
    }

    // A path of 4070 bytes, deep in directories: its temporary name is
    // longer still, and the system takes both.
    std::string deep = long_names.path();
    while (deep.size() + 201 + 21 <= 4070)
        ASSERT_EQ(mkdir((deep += "/" + std::string(200, 'd')).c_str(), 0755), 0) << deep.size();
    const std::string deep_file = deep + "/" + name_of_length(4070 - deep.size() - 1);
    ASSERT_EQ(deep_file.size(), 4070u);
    r = run_kind(k, deep_file);
    EXPECT_TRUE(r.exited && r.status == 0) << k.name << " to a path of 4070 bytes: " << describe(r);
    expect_content(k, read_file(deep_file), want, "to a path of 4070 bytes");

    // Through a symlink to a longer file: nothing of its old tail is kept.
    Dir linked;
    const std::string longer(want.size() + 4096, 'x');
    write_text(elsewhere / "target", longer, 0600);
    ASSERT_EQ(symlink((elsewhere / "target").c_str(), (linked / OUT).c_str()), 0);
    r = run_kind(k, linked / OUT);
    EXPECT_TRUE(r.exited && r.status == 0) << k.name << ": " << describe(r);
    EXPECT_TRUE(S_ISLNK(mode_of(linked / OUT, false))) << k.name << ": the symlink was replaced";
    expect_content(k, read_file(elsewhere / "target"), want, "through a symlink");
    EXPECT_EQ(mode_of(elsewhere / "target") & 07777, 0600u) << k.name << ": the target's mode is lost";
    EXPECT_EQ(elsewhere.names(), std::vector<std::string>{"target"}) << k.name;

    // Through a relative symlink to a name not yet made: made there.
    Dir dangling;
    ASSERT_EQ(mkdir((dangling / "sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub/made", (dangling / OUT).c_str()), 0);
    r = run_kind(k, dangling / OUT);
    EXPECT_TRUE(r.exited && r.status == 0) << k.name << " through a dangling symlink: " << describe(r);
    EXPECT_TRUE(S_ISLNK(mode_of(dangling / OUT, false))) << k.name << ": the symlink was replaced";
    expect_content(k, read_file(dangling / "sub/made"), want, "through a dangling symlink");
    EXPECT_EQ(ScratchDir::names_in(dangling / "sub"), std::vector<std::string>{"made"}) << k.name;
}

// A directory, named or through a symlink, a symlink to itself, a socket,
// and a name longer than the file system takes: status 2 with the reason before any
// work, nothing made.
void names_that_cannot_be_files(const Kind& k)
{
    Dir dir;
    ASSERT_EQ(mkdir((dir / OUT).c_str(), 0755), 0);
    ASSERT_EQ(symlink(OUT, (dir / "link1.png").c_str()), 0);
    ASSERT_EQ(symlink("loop1.png", (dir / "loop1.png").c_str()), 0);
    // A socket: there, but nothing can open it.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "sock1.png").c_str());
    ASSERT_EQ(bind(listener, (const sockaddr*)&address, sizeof address), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{dir / OUT, "Is a directory"},
                 {dir / "link1.png", "Is a directory"},
                 {dir / "loop1.png", "Too many levels of symbolic links"},
                 {dir / "sock1.png", "No such device or address"},
                 {dir / name_of_length(256), "File name too long"}};
    for (const auto& c : cases) {
        const Outcome r = run_kind(k, c.path);
        EXPECT_TRUE(r.exited && r.status == 2) << k.name << " to " << c.path << ": " << describe(r);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << k.name << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << k.name << ": work was done: " << r.out.substr(0, 200);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"link1.png", "loop1.png", OUT, "sock1.png"})) << k.name;
        EXPECT_TRUE(ScratchDir::names_in(dir / OUT).empty()) << k.name;
    }
    close(listener);
}

// /dev/null stays a device and /dev/full is a failure (both named through a
// symlink where the output cannot be named directly). The devices are this
// test's own nodes of them where it may make them (null_device).
void devices(const Kind& k)
{
    for (const std::string& device : {null_device(), full_device()}) {
        Dir dir;
        std::string path = device;
        if (!k.any_name) {
            ASSERT_EQ(symlink(device.c_str(), (dir / OUT).c_str()), 0);
            path = dir / OUT;
        }
        const Outcome r = run_kind(k, path);
        EXPECT_TRUE(S_ISCHR(mode_of(device))) << k.name << ": " << device << " is no longer a device";
        if (device == null_device()) {
            EXPECT_TRUE(r.exited && r.status == 0) << k.name << ": " << describe(r);
        } else {
            EXPECT_TRUE(r.exited && r.status == 1) << k.name << " to /dev/full: " << describe(r);
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << k.name << ": " << r.err;
        }
        EXPECT_EQ(dir.names().size(), k.any_name ? 0u : 1u) << k.name;
    }
}

// A FIFO's reader gets the whole output, and the FIFO stays.
void fifo(const Kind& k, const std::string& want)
{
    Dir dir;
    ASSERT_EQ(mkfifo((dir / OUT).c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] {
        const int fd = open((dir / OUT).c_str(), O_RDONLY);
        char buffer[65536];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
            got.append(buffer, (size_t)n);
        close(fd);
    });
    const Outcome r = run_kind(k, dir / OUT);
    // A reader still waiting for a writer is let go.
    const int release = open((dir / OUT).c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0)
        close(release);
    reader.join();
    EXPECT_TRUE(r.exited && r.status == 0) << k.name << ": " << describe(r);
    expect_content(k, got, want, "into a FIFO");
    EXPECT_TRUE(S_ISFIFO(mode_of(dir / OUT))) << k.name;
    EXPECT_EQ(dir.names(), std::vector<std::string>{OUT}) << k.name;
}

// '-' is standard output.
void dash(const Kind& k, const std::string& want)
{
    if (!k.any_name)
        return;
    Dir dir;
    RunOptions in_dir;
    in_dir.directory = dir.path();
    const Outcome r = run_kind(k, "-", in_dir);
    EXPECT_TRUE(r.exited && r.status == 0) << k.name << ": " << describe(r);
    expect_content(k, r.out, want, "on standard output");
    EXPECT_TRUE(dir.names().empty()) << k.name << " made " << dir.names()[0];
}

// A directory the tool may not write to: status 2 before any work.
void read_only_directory(const Kind& k)
{
    Dir parent;
    const std::string locked = parent / "locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    RunOptions options;
    options.as_nobody = true;
    const Outcome r = run_kind(k, locked + "/" + OUT, options);
    EXPECT_TRUE(r.exited && r.status == 2) << k.name << ": " << describe(r);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << k.name << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << k.name << ": work was done: " << r.out.substr(0, 200);
    chmod(locked.c_str(), 0755);

    // A file the user may not write, in a directory it may: kept, not replaced.
    Dir open_dir;
    write_text(open_dir / OUT, "old\n", 0444);
    chmod(open_dir.path().c_str(), 0777);
    const Outcome kept = run_kind(k, open_dir / OUT, options);
    EXPECT_TRUE(kept.exited && kept.status == 2) << k.name << ": " << describe(kept);
    EXPECT_NE(kept.err.find("Permission denied"), std::string::npos) << k.name << ": " << kept.err;
    EXPECT_EQ(read_file(open_dir / OUT), "old\n") << k.name;
    EXPECT_EQ(open_dir.names(), std::vector<std::string>{OUT}) << k.name;
}

// A file system that fills up just before the output's end: the old file
// kept whole and nothing temporary left, status 1 and the reason, whether
// the tool was started with SIGXFSZ ignored or at its default.
void full_at_the_end(const Kind& k, const std::string& want)
{
    for (const bool ignored : {true, false}) {
        Dir dir;
        write_text(dir / OUT, "old\n");
        RunOptions options;
        options.file_size_limit = (long)want.size() - (k.png ? 64 : 1);
        options.ignore_sigxfsz = ignored;
        const Outcome r = run_kind(k, dir / OUT, options);
        EXPECT_TRUE(r.exited && r.status == 1) << k.name << (ignored ? "" : " (SIGXFSZ at its default)") << ": "
                                               << describe(r);
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << k.name << ": " << r.err;
        EXPECT_EQ(read_file(dir / OUT), "old\n") << k.name << ": the old file was lost";
        EXPECT_EQ(dir.names(), std::vector<std::string>{OUT}) << k.name;
    }
}

void every_case(const Kind& k)
{
    const std::string want = reference(k);
    ASSERT_FALSE(want.empty()) << k.name;
    files_and_links(k, want);
    names_that_cannot_be_files(k);
    devices(k);
    fifo(k, want);
    dash(k, want);
    read_only_directory(k);
    full_at_the_end(k, want);
}

}  // namespace

TEST(Outputs, SweepsSpikes) { every_case(KINDS[0]); }
#ifdef ONDREL_TOOLS_PICTURES
TEST(Outputs, SweepsPictures) { every_case(KINDS[1]); }
const size_t MAP_KINDS = 2;
#else
const size_t MAP_KINDS = 1;
#endif
TEST(Outputs, MapTsv) { every_case(KINDS[MAP_KINDS]); }
TEST(Outputs, MapHeatMap) { every_case(KINDS[MAP_KINDS + 1]); }
TEST(Outputs, MergedMap) { every_case(KINDS[MAP_KINDS + 2]); }
TEST(Outputs, AccuracyCrossings) { every_case(KINDS[MAP_KINDS + 3]); }

namespace {

// Two names of one file for two outputs, or an output and standard output:
// refused with status 2 before any work, the file as it was.
struct Clash {
    const char* what;
    const std::string& program;
    std::vector<std::string> arguments;  // "@" stands for the file
    bool stdout_to_file;
    const char* reason;
};

}  // namespace

TEST(Outputs, TwoNamesOfOneFileAreRefused)
{
    const Clash clashes[] = {
        {"spikes and standard output", SWEEPS, {"--spikes", "@", "1"}, true, "is the file standard output goes to"},
#ifdef ONDREL_TOOLS_PICTURES
        {"picture and spikes", SWEEPS, {"--spikes", "@", "--picture", "./out", "2"}, false, "a picture would be the spikes file"},
        {"picture and standard output", SWEEPS, {"--picture", "out", "2"}, true, "a picture would be the file standard output goes to"},
#endif
        {"TSV and heat map", MAP, {"--current", "10", "--strength", "10:20:10", "-o", "@", "--heat-map", "./out1.png"}, false, "the heat map and the TSV are the same file"},
        {"TSV and heat map by a link", MAP, {"--current", "10", "--strength", "10:20:10", "-o", "link", "--heat-map", "@"}, false, "the heat map and the TSV are the same file"},
        {"merge and heat map", MAP, {"--merge", "-o", "@", "--heat-map", "link", inputs() / "p1.tsv", inputs() / "p2.tsv"}, false, "the heat map and the TSV are the same file"},
        {"crossings and standard output", ACCURACY, {"--crossings", "@", "1"}, true, "is the file standard output goes to"},
    };
    for (const bool exists : {true, false}) {
        for (const Clash& c : clashes) {
            if (!exists && c.stdout_to_file)
                continue;  // standard output is made before the tool starts
            Dir dir;
            if (exists)
                write_text(dir / OUT, "old\n");
            ASSERT_EQ(symlink(OUT, (dir / "link").c_str()), 0);
            std::vector<std::string> args = c.arguments;
            for (std::string& a : args)
                if (a == "@")
                    a = dir / OUT;
            RunOptions options;
            options.directory = dir.path();
            if (c.stdout_to_file) {
                // As a shell would with >>: the file's content stays.
                options.stdout_fd = open((dir / OUT).c_str(), O_WRONLY | O_APPEND);
            }
            const Outcome r = run(c.program, args, options);
            if (options.stdout_fd >= 0)
                close(options.stdout_fd);
            EXPECT_TRUE(r.exited && r.status == 2) << c.what << ": " << describe(r);
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
            EXPECT_EQ(read_file(dir / OUT), exists ? "old\n" : "") << c.what;
            EXPECT_EQ(dir.names(), exists ? (std::vector<std::string>{"link", OUT}) : std::vector<std::string>{"link"})
                << c.what;
        }
    }
}

#ifdef ONDREL_TOOLS_PICTURES
// Pictures of one run that are one file, by a symlink (to a picture made or
// not yet made, or to the spikes file) or by a hard link: refused with status
// 2 before any work, every file as it was.
TEST(Outputs, PicturesThatAreOneFileAreRefused)
{
    const struct {
        const char* what;
        std::vector<const char*> files;              // made with "old"
        std::vector<std::pair<const char*, const char*>> symlinks;  // name, target
        std::vector<std::pair<const char*, const char*>> hard_links;
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {"a symlink to a picture made", {"p1.png"}, {{"p2.png", "p1.png"}}, {}, {"--picture", "p", "2"},
         "two pictures would be one file"},
        {"a symlink to a picture not made", {}, {{"p2.png", "p1.png"}}, {}, {"--picture", "p", "2"},
         "two pictures would be one file"},
        {"a symlink to the last picture", {}, {{"p1.png", "./p3.png"}}, {}, {"--picture", "p", "3"},
         "two pictures would be one file"},
        {"a hard link", {"p1.png"}, {}, {{"p1.png", "p3.png"}}, {"--picture", "p", "3"},
         "two pictures would be one file"},
        {"a symlink to the spikes file not made", {}, {{"p2.png", "s.csv"}}, {},
         {"--spikes", "s.csv", "--picture", "p", "2"}, "a picture would be the spikes file"},
        {"a symlink to the spikes file made", {"s.csv"}, {{"p2.png", "s.csv"}}, {},
         {"--spikes", "s.csv", "--picture", "p", "2"}, "a picture would be the spikes file"},
    };
    for (const auto& c : cases) {
        Dir dir;
        for (const char* f : c.files)
            write_text(dir / f, "old\n");
        for (const auto& l : c.symlinks)
            ASSERT_EQ(symlink(l.second, (dir / l.first).c_str()), 0) << c.what;
        for (const auto& l : c.hard_links)
            ASSERT_EQ(link((dir / l.first).c_str(), (dir / l.second).c_str()), 0) << c.what;
        const std::vector<std::string> before = dir.names();
        RunOptions options;
        options.directory = dir.path();
        const Outcome r = run(SWEEPS, c.arguments, options);
        EXPECT_TRUE(r.exited && r.status == 2) << c.what << ": " << describe(r);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.what << ": work was done";
        EXPECT_EQ(dir.names(), before) << c.what;
        for (const char* f : c.files)
            EXPECT_EQ(read_file(dir / f), "old\n") << c.what;
    }
    // Found among many pictures that are devices or links to other names.
    {
        Dir dir;
        for (int k = 1; k <= 40; ++k)
            ASSERT_EQ(symlink(k % 2 ? null_device().c_str() : "elsewhere.txt", (dir / ("p" + std::to_string(k) + ".png")).c_str()), 0);
        write_text(dir / "p41.png", "old\n");
        ASSERT_EQ(link((dir / "p41.png").c_str(), (dir / "p42.png").c_str()), 0);
        RunOptions options;
        options.directory = dir.path();
        const Outcome r = run(SWEEPS, {"--picture", "p", "42"}, options);
        EXPECT_TRUE(r.exited && r.status == 2) << describe(r);
        EXPECT_NE(r.err.find("two pictures would be one file"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir / "p41.png"), "old\n");
    }
    // Names that only share a picture's start or end are not pictures:
    // p10.png is not one of a run of 2 sweeps, q1.png (a directory here) and
    // p1.txt are not of prefix p.
    Dir dir;
    ASSERT_EQ(mkdir((dir / "q1.png").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "p1.txt").c_str(), 0755), 0);
    RunOptions options;
    options.directory = dir.path();
    for (const char* spikes : {"p10.png", "q2.png", "p2.txt"}) {
        const Outcome r = run(SWEEPS, {"--spikes", spikes, "--picture", "p", "2"}, options);
        EXPECT_TRUE(r.exited && r.status == 0) << spikes << ": " << describe(r);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"p1.png", "p1.txt", "p10.png", "p2.png", "p2.txt", "q1.png", "q2.png"}));
    // Without --picture no name is a picture's: lines into 1.png, beside a
    // 2.png that is a hard link to it.
    Dir plain;
    write_text(plain / "1.png", "");
    ASSERT_EQ(link((plain / "1.png").c_str(), (plain / "2.png").c_str()), 0);
    options.directory = plain.path();
    options.stdout_fd = open((plain / "1.png").c_str(), O_WRONLY);
    const Outcome lines = run(SWEEPS, {"2"}, options);
    close(options.stdout_fd);
    EXPECT_TRUE(lines.exited && lines.status == 0) << describe(lines);
    EXPECT_EQ(lines_of(read_file(plain / "2.png")).size(), 2u);
}
#endif

// ondrel-sweeps as a command: the spikes CSV against the sweep lines' hashes,
// the pictures it writes, and the conventions of a command-line tool (write
// errors, closed pipes, output as it is made, --help, the reason for every
// rejection).
#include "tests/support/run.h"
#include "model/fnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace tools;

namespace {

const std::string SWEEPS = ONDREL_SWEEPS_PATH;

// Per sweep: the number of rows and the FNV-1a hash of (step, neuron) over them.
struct CsvSweep {
    long rows = 0;
    uint64_t hash = FNV_OFFSET;
};

// Reads a spikes CSV, checking its header and that the rows come in plotting
// order (sweep, then step, then neuron index, strictly increasing).
std::map<long, CsvSweep> read_spikes(const std::string& csv)
{
    std::map<long, CsvSweep> sweeps;
    const std::vector<std::string> lines = lines_of(csv);
    EXPECT_FALSE(lines.empty());
    if (lines.empty())
        return sweeps;
    EXPECT_EQ(lines[0], "sweep,step,neuron");
    long last[3] = {0, -1, -1};
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split(lines[i], ',');
        EXPECT_EQ(f.size(), 3u) << "line " << i + 1 << ": " << lines[i];
        if (f.size() != 3)
            break;
        const long now[3] = {atol(f[0].c_str()), atol(f[1].c_str()), atol(f[2].c_str())};
        const bool later = now[0] > last[0] || (now[0] == last[0] && now[1] > last[1]) ||
                           (now[0] == last[0] && now[1] == last[1] && now[2] > last[2]);
        EXPECT_TRUE(later) << "line " << i + 1 << " out of plotting order: " << lines[i];
        EXPECT_TRUE(now[1] >= 0 && now[1] < 5000 && now[2] >= 0 && now[2] < 1000) << lines[i];
        std::copy(now, now + 3, last);
        CsvSweep& s = sweeps[now[0]];
        ++s.rows;
        s.hash = fnv_add(fnv_add(s.hash, (int32_t)now[1]), (int32_t)now[2]);
    }
    return sweeps;
}

// Checks each sweep line's spikes and hash against the CSV's rows of it.
void expect_csv_matches_lines(const std::string& csv, const std::vector<std::string>& lines)
{
    const std::map<long, CsvSweep> sweeps = read_spikes(csv);
    ASSERT_EQ(sweeps.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const long number = (long)i + 1;
        ASSERT_EQ(field(lines[i], "sweep"), std::to_string(number)) << lines[i];
        ASSERT_TRUE(sweeps.count(number)) << "no spikes of sweep " << number;
        const CsvSweep& s = sweeps.at(number);
        EXPECT_EQ(std::to_string(s.rows), field(lines[i], "spikes")) << lines[i];
        char hash[17];
        snprintf(hash, sizeof hash, "%016llx", (unsigned long long)s.hash);
        EXPECT_EQ(hash, field(lines[i], "hash")) << lines[i];
    }
}

}  // namespace

// Three sweeps with a key between them: every sweep's CSV rows hash to the
// hash on its line, and there are as many rows as its spike count.
TEST(SpikesFile, EachSweepsRowsHashToItsLinesHash)
{
    ScratchDir dir;
    const Outcome r = run(SWEEPS, {"--spikes", dir / "spikes.csv", "3", "ur"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(field(lines[0], "hash"), "77a0324ff5c19480");
    EXPECT_EQ(field(lines[1], "current"), "28.5000");
    EXPECT_EQ(field(lines[2], "syn_str"), "30.5000");
    expect_csv_matches_lines(read_file(dir / "spikes.csv"), lines);
}

// "-" puts the same CSV on standard output and the lines on standard error.
TEST(SpikesFile, DashIsStandardOutputWithTheLinesOnStandardError)
{
    ScratchDir dir;
    const Outcome to_file = run(SWEEPS, {"--current", "40", "--spikes", dir / "s.csv", "2"});
    const Outcome to_stdout = run(SWEEPS, {"--current", "40", "--spikes", "-", "2"});
    ASSERT_TRUE(to_stdout.exited && to_stdout.status == 0) << describe(to_stdout);
    EXPECT_EQ(to_stdout.out, read_file(dir / "s.csv"));
    EXPECT_EQ(to_stdout.err, to_file.out);
    expect_csv_matches_lines(to_stdout.out, lines_of(to_stdout.err));
}

// numpy's loadtxt(..., delimiter=',', skiprows=1) and pandas' read_csv read
// the file with no other options: the rows, the columns and their names.
TEST(SpikesFile, ReadByNumpyAndPandasWithNoOtherOptions)
{
    ScratchDir dir;
    const Outcome r = run(SWEEPS, {"--spikes", dir / "s.csv", "1"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    const char* const readers[][2] = {
        {"numpy", "import numpy, sys\n"
                  "a = numpy.loadtxt(sys.argv[1], delimiter=',', skiprows=1)\n"
                  "print(a.shape[0], a.shape[1], int(a[:, 1].max()), int(a[:, 2].max()))\n"},
        {"pandas", "import pandas, sys\n"
                   "d = pandas.read_csv(sys.argv[1])\n"
                   "print(len(d), ','.join(d.columns), int(d['sweep'].min()), int(d['sweep'].max()))\n"},
    };
    int read_by = 0;
    for (const auto& reader : readers) {
        const std::string script = dir / ("read_with_" + std::string(reader[0]) + ".py");
        FILE* f = fopen(script.c_str(), "w");
        fputs(reader[1], f);
        fclose(f);
        const Outcome probe = run("/usr/bin/python3", {"-c", std::string("import ") + reader[0]});
        if (!(probe.exited && probe.status == 0))
            continue;  // not installed here (scripts/setup test installs both)
        ++read_by;
        const Outcome py = run("/usr/bin/python3", {script, dir / "s.csv"});
        ASSERT_TRUE(py.exited && py.status == 0) << reader[0] << ": " << describe(py);
        const std::string want = std::string(reader[0]) == "numpy" ? "32158 3 " : "32158 sweep,step,neuron 1 1";
        EXPECT_EQ(py.out.substr(0, want.size()), want) << reader[0] << ": " << py.out;
    }
    if (read_by == 0)
        GTEST_SKIP() << "neither numpy nor pandas is installed";
}

#ifdef ONDREL_TOOLS_PICTURES
// Each sweep's picture is a 1000 x 700 PNG named PREFIX<sweep>.png, and no
// temporary file is left beside them.
TEST(Pictures, OnePngPerSweepAndNothingElse)
{
    ScratchDir dir;
    const Outcome r = run(SWEEPS, {"--picture", dir / "pic", "2", "u"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"pic1.png", "pic2.png"}));
    for (const char* name : {"pic1.png", "pic2.png"}) {
        const std::string png = read_file(dir / name);
        ASSERT_GE(png.size(), 24u) << name;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
        const std::string size = png.substr(16, 8);
        EXPECT_EQ(size, std::string("\0\0\x03\xe8\0\0\x02\xbc", 8)) << name << ": not 1000 x 700";
    }
    // The pictures do not change what is computed.
    const Outcome plain = run(SWEEPS, {"2", "u"});
    EXPECT_EQ(r.out, plain.out);
    // Each says what made it and what it shows: the tool's version, the
    // sweep, its settings and its line.
    const std::vector<std::string> lines = lines_of(r.out);
    for (int sweep = 1; sweep <= 2; ++sweep) {
        std::map<std::string, std::string> text =
            png_text_chunks(read_file(dir / ("pic" + std::to_string(sweep) + ".png")));
        EXPECT_EQ(text["Software"], std::string("ondrel-sweeps (Ondrel) ") + ONDREL_VERSION);
        EXPECT_EQ(text["Sweep"], std::to_string(sweep));
        EXPECT_EQ(text["Current"], sweep == 1 ? "28" : "28.5");
        EXPECT_EQ(text["Syn Str"], "30");
        EXPECT_EQ(text["Model"], "fast");
        EXPECT_EQ(text["Description"], lines.at((size_t)sweep - 1));
    }
}

// A picture whose name is taken by a directory is refused before the first
// sweep, whichever sweep's it is (a failure while working is status 1: see
// output_test.cpp).
TEST(Pictures, PictureThatCannotBeMadeIsRefusedFirst)
{
    for (const char* taken : {"pic1.png", "pic3.png"}) {
        ScratchDir dir;
        ASSERT_EQ(mkdir((dir / taken).c_str(), 0755), 0);
        const Outcome r = run(SWEEPS, {"--picture", dir / "pic", "3"});
        EXPECT_TRUE(r.exited && r.status == 2) << describe(r);
        EXPECT_NE(r.err.find(std::string(taken) + ": Is a directory"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << "a sweep ran: " << r.out;
        EXPECT_EQ(dir.names(), std::vector<std::string>{taken});
    }
}
#else
// A build without the graphics library says it cannot draw.
TEST(Pictures, RejectedWhereTheBuildCannotDraw)
{
    ScratchDir dir;
    const Outcome r = run(SWEEPS, {"--picture", dir / "pic", "1"});
    EXPECT_TRUE(r.exited && r.status == 2) << describe(r);
    EXPECT_NE(r.err.find("cannot draw"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.names().empty());
}
#endif

// A full device: status 1 and the system's reason, for the lines and for the
// spikes file alike.
TEST(Conventions, WriteErrorsAreReportedWithStatusOne)
{
    const Outcome lines = run(SWEEPS, {"1"}, full_stdout());
    EXPECT_TRUE(lines.exited && lines.status == 1) << describe(lines);
    EXPECT_NE(lines.err.find("cannot write standard output: No space left on device"), std::string::npos)
        << lines.err;
    const Outcome spikes = run(SWEEPS, {"--spikes", full_device(), "1"});
    EXPECT_TRUE(spikes.exited && spikes.status == 1) << describe(spikes);
    EXPECT_NE(spikes.err.find("cannot write " + full_device() + ": No space left on device"), std::string::npos)
        << spikes.err;
}

// Output into a pipe whose reader is gone: a million sweeps asked for, the
// tool stops at its first line, by SIGPIPE or, with SIGPIPE ignored, with
// status 1 and the reason. (A million sweeps take hours; the deadline is
// generous for one.)
TEST(Conventions, ClosedPipeStopsAtOnce)
{
    for (const bool ignored : {false, true}) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        close(p[0]);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(err[1], 2);
            close(err[0]);
            close(err[1]);
            dup2(p[1], 1);
            signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
            execl(SWEEPS.c_str(), SWEEPS.c_str(), "1000000", (char*)nullptr);
            _exit(127);
        }
        close(p[1]);
        close(err[1]);
        int wstatus = 0;
        const bool ended = wait_for(pid, 120.0, wstatus);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
        }
        const std::string message = read_to_end(err[0]);
        close(err[0]);
        ASSERT_TRUE(ended) << "SIGPIPE " << (ignored ? "ignored" : "default") << ": still sweeping";
        if (ignored) {
            EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << "status " << wstatus;
            EXPECT_NE(message.find("cannot write standard output: Broken pipe"), std::string::npos)
                << message;
        } else {
            EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGPIPE) << "status " << wstatus;
        }
    }
}

// Each line leaves as its sweep ends: what the reader gets, read by read,
// is whole lines, and the first comes while the tool still has hundreds of
// sweeps to go.
TEST(Conventions, EachLineIsWrittenAsItsSweepEnds)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t pid = start(SWEEPS, {"1000"}, p[1]);
    close(p[1]);
    std::string first;
    for (int reads = 0; reads < 3; ++reads) {
        char buffer[65536];
        const ssize_t got = read(p[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        const std::string chunk(buffer, (size_t)got);
        EXPECT_EQ(chunk.back(), '\n') << "a read ended inside a line: block-buffered output";
        if (reads == 0)
            first = chunk;
    }
    int wstatus = 0;
    EXPECT_EQ(waitpid(pid, &wstatus, WNOHANG), 0) << "the tool ended before its output was read";
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    close(p[0]);
    EXPECT_EQ(first.compare(0, 8, "sweep 1 "), 0) << first;
    EXPECT_LT(lines_of(first).size(), 100u);
}

// --help and -h: the usage on standard output, status 0, every option named.
TEST(Conventions, HelpGoesToStandardOutputWithStatusZero)
{
    for (const char* option : {"--help", "-h"}) {
        const Outcome r = run(SWEEPS, {option});
        EXPECT_TRUE(r.exited && r.status == 0) << option << ": " << describe(r);
        EXPECT_TRUE(r.err.empty()) << r.err;
        for (const char* named : {"Usage: ondrel-sweeps", "--current", "--strength", "--spikes",
                                  "--picture", "--help", "KEYS", "Exit status"})
            EXPECT_NE(r.out.find(named), std::string::npos) << option << " does not mention " << named;
    }
}

namespace {

// An argument list the tool must refuse, and the reason it must give.
struct Rejection {
    std::vector<std::string> arguments;
    const char* reason;
};

const Rejection REJECTIONS[] = {
    {{"3 "}, "N: '3 ' is not a whole number of decimal digits"},
    {{" 3"}, "N: ' 3' is not a whole number of decimal digits"},
    {{"\t3"}, "is not a whole number of decimal digits"},
    {{"+3"}, "N: '+3' is not a whole number of decimal digits"},
    {{"-3"}, "unknown option '-3'"},
    {{"--", "-3"}, "N: '-3' is not a whole number of decimal digits"},
    {{"--tsv=1"}, "option '--tsv' takes no value"},
    {{"--s", "1"}, "option '--s' is ambiguous: --strength, --spikes"},
    {{"-x"}, "unknown option '-x'"},
    {{"3.0"}, "N: '3.0' is not a whole number of decimal digits"},
    {{""}, "N: is empty"},
    {{"0"}, "N: '0' is below 1"},
    {{"1000001"}, "N: '1000001' is above the limit of 1000000"},
    {{"99999999999999999999999"}, "is above the limit of 1000000"},
    {{"1", "u"}, "KEYS: 1 keys but 1 sweeps have only 0 waits between them"},
    {{"3", "udl"}, "KEYS: 3 keys but 3 sweeps have only 2 waits between them"},
    {{"3", "ux"}, "KEYS: 'x' at position 2 is not one of u d l r ."},
    {{"3", "u "}, "KEYS: ' ' at position 2 is not one of u d l r ."},
    {{"3", " u"}, "KEYS: ' ' at position 1 is not one of u d l r ."},
    // Characters counted and named whole as UTF-8, never half of one.
    {{"2", "\xc3\xa9"}, "KEYS: '\xc3\xa9' at position 1 is not one of u d l r .\n"},
    {{"4", "ud\xf0\x9f\x98\x80"}, "KEYS: '\xf0\x9f\x98\x80' at position 3 is not one of u d l r .\n"},
    {{"3", "u\xe9"}, "KEYS: the byte 0xe9 at position 2 is not one of u d l r .\n"},
    {{"3", "u\xc3"}, "KEYS: the byte 0xc3 at position 2 is not one of u d l r .\n"},
    {{"3", "u\xc0\xaf"}, "KEYS: the byte 0xc0 at position 2 is not one of u d l r .\n"},
    {{"3", "u\x01"}, "KEYS: U+0001 at position 2 is not one of u d l r .\n"},
    {{"3", "u\xc2\x85"}, "KEYS: U+0085 at position 2 is not one of u d l r .\n"},
    {{"1", ".", "extra"}, "too many arguments: 'extra' after N and KEYS"},
    {{"--current", "nan"}, "--current: the value 'nan' is not a finite 32-bit float"},
    {{"--current", "1e39"}, "--current: the value '1e39' is not a finite 32-bit float"},
    {{"--strength", "inf"}, "--strength: the value 'inf' is not a finite 32-bit float"},
    {{"--strength", "30x"}, "--strength: the value '30x' is not a number"},
    {{"--strength", " 30"}, "--strength: the value ' 30' starts with a blank"},
    {{"--current=", "1"}, "--current: the value is empty"},
    {{"--current"}, "--current needs a value"},
    {{"--bogus", "1"}, "unknown option '--bogus'"},
    {{"--spikes", ""}, "--spikes: the file name is empty"},
    {{"--spikes", "/nonexistent-directory/s.csv"}, "--spikes: cannot create /nonexistent-directory/s.csv"},
    {{"--model", "fastest"}, "--model: 'fastest' is neither fast nor plain"},
    {{"--model"}, "--model needs a value"},
    {{"--bogus", "--help"}, "unknown option '--bogus'"},
    {{"--current", "nan", "--strength", "inf"}, "--current: the value 'nan' is not a finite 32-bit float"},
    {{"--help=1"}, "option '--help' takes no value"},
    {{"--picture", ""}, "--picture: the prefix is empty"},
    {{"--picture", "-"}, "--picture: pictures cannot go to standard output; give ./- for files named -1.png"},
#ifdef ONDREL_TOOLS_PICTURES
    {{"--picture", "/nonexistent-directory/p"}, "--picture: cannot create files named /nonexistent-directory/p"},
#endif
};

}  // namespace

// --version: the tool's name and the project's version, on standard output,
// status 0, for both tools here (ondrel-accuracy's test has its own).
TEST(Conventions, VersionGoesToStandardOutputWithStatusZero)
{
    for (const std::string& tool : {SWEEPS, std::string(ONDREL_MAP_PATH)}) {
        const Outcome r = run(tool, {"--version"});
        EXPECT_TRUE(r.exited && r.status == 0) << tool << ": " << describe(r);
        EXPECT_TRUE(r.err.empty()) << r.err;
        const std::string name = tool.substr(tool.rfind('/') + 1);
        EXPECT_EQ(r.out, name + " (Ondrel) " + ONDREL_VERSION + "\n");
    }
    // Written to a full device: status 1 and the reason.
    const Outcome full = run(SWEEPS, {"--version"}, full_stdout());
    EXPECT_TRUE(full.exited && full.status == 1) << describe(full);
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}

// Every rejection: status 2, nothing on standard output, and the reason.
TEST(Conventions, EveryRejectionSaysWhy)
{
    for (const Rejection& c : REJECTIONS) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += "[" + a + "]";
        const Outcome r = run(SWEEPS, c.arguments);
        EXPECT_TRUE(r.exited && r.status == 2) << shown << ": " << describe(r);
        EXPECT_TRUE(r.out.empty()) << shown << ": " << r.out;
        EXPECT_EQ(r.err.rfind("ondrel-sweeps: ", 0), 0u) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << shown << ": " << r.err;
    }
}

// The boundaries that are accepted: KEYS of exactly N - 1, N of 1 with no
// KEYS, options after N, and --name=value.
TEST(Conventions, AcceptedAtTheBoundaries)
{
    const Outcome keys = run(SWEEPS, {"3", "ud"});
    ASSERT_TRUE(keys.exited && keys.status == 0) << describe(keys);
    ASSERT_EQ(lines_of(keys.out).size(), 3u);
    EXPECT_EQ(field(lines_of(keys.out)[1], "current"), "28.5000");
    EXPECT_EQ(field(lines_of(keys.out)[2], "current"), "28.0000");

    const Outcome before = run(SWEEPS, {"--current", "-2.5", "--strength=12", "1"});
    const Outcome after = run(SWEEPS, {"1", "--strength", "12", "--current=-2.5"});
    ASSERT_TRUE(before.exited && before.status == 0) << describe(before);
    EXPECT_EQ(before.out, after.out);
    EXPECT_EQ(field(before.out, "current"), "-2.5000");
    EXPECT_EQ(field(before.out, "syn_str"), "12.0000");
}

// ondrel-map when things go wrong while it works: a signal at any moment of a
// run with a heat map, gnuplot failing in each way it can, SIGCHLD ignored
// at the start, a last write that fails. Each must end with the right status and its reason,
// leave no temporary file, and leave no child of its own running.
#include "clock/clock.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace tools;

namespace {

const std::string MAP = ONDREL_MAP_PATH;

// A grid whose TSV is quickly made, so that most of a run is its heat map.
const std::vector<std::string> GRID = {"--current", "10:20:10", "--strength", "10:20:10", "-j", "4"};

double now()
{
    return monotonic_seconds();
}

// The children of this process (orphans come to it: it is a subreaper).
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    const std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    for (const std::string& word : split(read_file(path), ' '))
        if (!word.empty())
            found.push_back((pid_t)atol(word.c_str()));
    return found;
}

// Whole PNG: signature and end chunk.
bool whole_png(const std::string& data)
{
    return data.size() > 20 && data.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0 &&
           data.compare(data.size() - 8, 8, "IEND\xae\x42\x60\x82", 8) == 0;
}

}  // namespace

// A hundred runs or more, ten at a time, each sent SIGTERM, SIGINT or SIGHUP
// at a random moment between its start and about the time ten runs take
// together: each leaves nothing or complete files, never a temporary one, and
// no gnuplot behind it. Half of them name their TSV by a symlink to an old
// file elsewhere: it holds the old content or the whole new one, and the
// link stays a link. That time is measured once, but the machine's load
// may change meanwhile: the window of the moments shrinks after a batch in
// which most runs finished before their signal and grows back after one in
// which none did, and batches go on until enough runs have ended by their
// signal.
TEST(MapFailures, SignalAtAnyMomentLeavesNoTemporaryFile)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Under AddressSanitizer the leak check at exit runs in a process of its
    // own, which a signal at that moment would leave to this one: not what is
    // looked for here.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0").c_str(), 1);
    // How long a run takes, ten at a time as below.
    ScratchDir reference_dir;
    const double started = now();
    std::vector<pid_t> whole;
    for (int r = 0; r < 10; ++r) {
        std::vector<std::string> args = GRID;
        args.insert(args.end(), {"-o", reference_dir / ("m" + std::to_string(r) + ".tsv")});
        whole.push_back(start(MAP, args, -1));
    }
    for (const pid_t pid : whole) {
        int wstatus = 0;
        ASSERT_TRUE(wait_for(pid, 300.0, wstatus));
        ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    }
    const double length = now() - started;
    const std::string tsv = read_file(reference_dir / "m0.tsv");

    std::mt19937 random(2026);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    const int min_batches = 10, max_batches = 40, wanted_by_signal = 26;
    double window = length;
    int ended_by_signal = 0, batches = 0;
    while (batches < min_batches || (ended_by_signal < wanted_by_signal && batches < max_batches)) {
        ++batches;
        ScratchDir dir;
        std::vector<pid_t> pids;
        std::vector<double> delays;
        std::vector<std::pair<double, size_t>> moments;  // when, which run
        for (int run_index = 0; run_index < 10; ++run_index) {
            const std::string sub = dir / std::to_string(run_index);
            mkdir(sub.c_str(), 0755);
            if (run_index % 2 == 1) {
                mkdir((sub + "/real").c_str(), 0755);
                FILE* old = fopen((sub + "/real/r.tsv").c_str(), "w");
                fputs("OLD\n", old);
                fclose(old);
                symlink("real/r.tsv", (sub + "/m.tsv").c_str());
            }
            std::vector<std::string> a = GRID;
            a.insert(a.end(), {"-o", sub + "/m.tsv"});
            delays.push_back(std::uniform_real_distribution<double>(0.0, window)(random));
            moments.push_back({now() + delays.back(), (size_t)run_index});
            pids.push_back(start(MAP, a, -1));
        }
        std::sort(moments.begin(), moments.end());
        for (const auto& m : moments) {
            const double wait = m.first - now();
            if (wait > 0)
                usleep((useconds_t)(wait * 1e6));
            kill(pids[m.second], signals[random() % 3]);
        }
        int batch_by_signal = 0;
        for (size_t i = 0; i < pids.size(); ++i) {
            int wstatus = 0;
            ASSERT_TRUE(wait_for(pids[i], 300.0, wstatus));
            batch_by_signal += WIFSIGNALED(wstatus) ? 1 : 0;
            EXPECT_TRUE(WIFSIGNALED(wstatus) || (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)) << wstatus;
            const std::string sub = dir / std::to_string(i);
            DIR* d = opendir(sub.c_str());
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                EXPECT_TRUE(name == "m.tsv" || name == "m.png" || (name == "real" && i % 2 == 1))
                    << "left " << name << " (" << delays[i] << " s)";
                struct stat info;
                if (name == "m.tsv" && i % 2 == 1) {
                    EXPECT_TRUE(lstat((sub + "/m.tsv").c_str(), &info) == 0 && S_ISLNK(info.st_mode))
                        << "the symlink was replaced";
                    const std::string got = read_file(sub + "/real/r.tsv");
                    EXPECT_TRUE(got == "OLD\n" || got == tsv)
                        << "the linked file holds " << got.size() << " bytes (" << delays[i] << " s)";
                    EXPECT_EQ(ScratchDir::names_in(sub + "/real"), std::vector<std::string>{"r.tsv"});
                } else if (name == "m.tsv") {
                    EXPECT_EQ(read_file(sub + "/m.tsv"), tsv) << "an incomplete TSV";
                } else if (name == "m.png") {
                    EXPECT_TRUE(whole_png(read_file(sub + "/m.png"))) << "an incomplete heat map";
                }
            }
            closedir(d);
        }
        const std::vector<pid_t> left = children();
        EXPECT_TRUE(left.empty()) << "a child of a run outlived it: " << left[0];
        ended_by_signal += batch_by_signal;
        // Half the batch or more finishing first: the runs have become
        // quicker than the window. None: slower, and the window's end, where
        // a run is done or nearly so, is no longer reached.
        if (batch_by_signal < 5)
            window /= 2;
        else if (batch_by_signal == 10)
            window = std::min(window * 1.5, 4 * length);
    }
    RecordProperty("ended_by_signal", ended_by_signal);
    RecordProperty("batches", batches);
    EXPECT_GE(ended_by_signal, wanted_by_signal)
        << "the signals came too late to test anything, in " << batches << " batches";
}

namespace {

// A stand-in for gnuplot that does something wrong.
struct FakeGnuplot {
    const char* what;
    const char* script;  // the body of a shell script
    const char* reason;
};

const FakeGnuplot FAKES[] = {
    {"fails after a partial PNG", "cat >/dev/null; printf '\\211PNG\\r\\n\\032\\n'; exit 1", "ended with status 1"},
    {"gives nothing", "cat >/dev/null; exit 0", "it gave nothing"},
    {"gives half a PNG", "cat >/dev/null; printf '\\211PNG\\r\\n\\032\\nIHDRxxxxxxxxxxxxxxxx'; exit 0",
     "it gave no whole PNG"},
    {"is killed", "kill -9 $$", "was killed by signal 9"},
    {"leaves without reading", "exit 0", "it gave nothing"},
    {"gives a PNG whose inside is not one",
     "cat >/dev/null; printf '\\211PNG\\r\\n\\032\\nxxxxxxxxxxxxxxxxxxxxxxxx\\0\\0\\0\\0IEND\\256\\102\\140\\202'",
     "it gave a PNG that cannot be read ("},
    {"says why and fails", "cat >/dev/null; echo 'gnuplot> plot' >&2; echo '  line 3: bad plot' >&2; exit 1",
     "ended with status 1 (gnuplot: line 3: bad plot)"},
};

}  // namespace

// gnuplot failing: status 1, the reason, the TSV complete, no heat map and
// nothing temporary.
TEST(MapFailures, GnuplotFailingIsAFailure)
{
    ScratchDir reference;
    std::vector<std::string> args = GRID;
    args.insert(args.end(), {"--no-heat-map", "-o", reference / "m.tsv"});
    ASSERT_EQ(run(MAP, args).status, 0);
    for (const FakeGnuplot& fake : FAKES) {
        ScratchDir dir, bin;
        const std::string gnuplot = bin / "gnuplot";
        FILE* f = fopen(gnuplot.c_str(), "w");
        fprintf(f, "#!/bin/sh\n%s\n", fake.script);
        fclose(f);
        chmod(gnuplot.c_str(), 0755);
        RunOptions options;
        options.environment = {"PATH=" + bin.path() + ":/usr/bin:/bin"};
        std::vector<std::string> a = GRID;
        a.insert(a.end(), {"-o", dir / "m.tsv"});
        const Outcome r = run(MAP, a, options);
        EXPECT_TRUE(r.exited && r.status == 1) << fake.what << ": " << describe(r);
        EXPECT_NE(r.err.find("gnuplot"), std::string::npos) << fake.what << ": " << r.err;
        EXPECT_NE(r.err.find(fake.reason), std::string::npos) << fake.what << ": " << r.err;
        EXPECT_NE(r.err.find("(the TSV " + dir / "m.tsv" + " is complete)"), std::string::npos) << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << fake.what << ": gnuplot's own lines got through: " << r.err;
        EXPECT_EQ(r.err.find("()"), std::string::npos) << fake.what << ": a reason is missing: " << r.err;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"m.tsv"}) << fake.what;
        EXPECT_EQ(read_file(dir / "m.tsv"), read_file(reference / "m.tsv")) << fake.what;
    }
}

// Started with SIGCHLD ignored, as some launchers and shells leave it: the
// map and its heat map are made as they are otherwise, status 0, for a map of
// more points than there are threads and for one to standard output.
TEST(MapFailures, StartedWithSigchldIgnored)
{
    if (!have_command("gnuplot"))
        GTEST_SKIP() << "gnuplot is not installed";
    ScratchDir dir;
    const std::vector<std::string> grid = {"--current", "10:40:2", "--strength", "20:40:5", "-j", "3"};
    for (const bool ignored : {false, true}) {
        RunOptions options;
        options.ignore_sigchld = ignored;
        const std::string name = ignored ? "ignored" : "default";
        std::vector<std::string> args = grid;
        args.insert(args.end(), {"-o", dir / (name + ".tsv")});
        const Outcome r = run(MAP, args, options);
        EXPECT_TRUE(r.exited && r.status == 0) << name << ": " << describe(r);
        args = grid;
        args.insert(args.end(), {"-o", "-", "--heat-map", dir / (name + "-out.png")});
        const Outcome to_stdout = run(MAP, args, options);
        EXPECT_TRUE(to_stdout.exited && to_stdout.status == 0) << name << ": " << describe(to_stdout);
        EXPECT_EQ(to_stdout.out, read_file(dir / (name + ".tsv")));
    }
    EXPECT_EQ(lines_of(read_file(dir / "ignored.tsv")).size(), 16u * 5u + 1u);
    EXPECT_EQ(read_file(dir / "ignored.tsv"), read_file(dir / "default.tsv"));
    EXPECT_TRUE(whole_png(read_file(dir / "ignored.png")));
    EXPECT_EQ(read_file(dir / "ignored.png"), read_file(dir / "default.png"));
    EXPECT_EQ(read_file(dir / "ignored-out.png"), read_file(dir / "default-out.png"));
}

// A merge to standard output whose last write fails: status 1.
TEST(MapFailures, MergeToStandardOutputWhoseLastWriteFails)
{
    ScratchDir dir;
    for (const char* k : {"1", "2"})
        ASSERT_EQ(run(MAP, {"--current", "10:20:10", "--strength", "10", "--shard", std::string(k) + "/2", "-o",
                            dir / (std::string("p") + k + ".tsv")})
                      .status,
                  0);
    const std::vector<std::string> merge = {"--merge", "-o", "-", dir / "p1.tsv", dir / "p2.tsv"};
    const Outcome whole = run(MAP, merge);
    ASSERT_EQ(whole.status, 0) << describe(whole);
    RunOptions options;
    options.stdout_path = dir / "merged.tsv";
    options.file_size_limit = (long)whole.out.size() - 1;
    options.ignore_sigxfsz = true;
    const Outcome r = run(MAP, merge, options);
    EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
    EXPECT_NE(r.err.find("cannot write standard output: File too large"), std::string::npos) << r.err;
}

// ondrel-map: its points against ondrel-sweeps' lines, the same map for any
// number of workers and from merged shards, the progress bar only on a
// terminal, the heat map, and bad input refused with no output left.
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tools;

namespace {

const std::string MAP = ONDREL_MAP_PATH;
const std::string SWEEPS = ONDREL_SWEEPS_PATH;

const char HEADER[] =
    "current\tstrength\tevents_per_neuron\tspikes_per_neuron\tinhibitory_spikes_per_neuron\t"
    "excitatory_spikes_per_neuron\tevents\tspikes\thash";

// A small grid that spans quiet and busy corners: 3 x 3 points.
const std::vector<std::string> SMALL_GRID = {"--current", "10:50:20", "--strength", "0:60:30"};

// Runs the map with the grid and more arguments; the TSV's text.
std::string map_tsv(const ScratchDir& dir, const std::string& name, std::vector<std::string> args,
                    const std::vector<std::string>& grid = SMALL_GRID)
{
    args.insert(args.begin(), grid.begin(), grid.end());
    args.push_back("--output");
    args.push_back(dir / name);
    const Outcome r = run(MAP, args);
    EXPECT_TRUE(r.exited && r.status == 0) << describe(r);
    return read_file(dir / name);
}

}  // namespace

// Every point of the map is what `ondrel-sweeps --current C --strength S 1`
// prints for it: its sums, its hash, and the means derived from them.
TEST(Map, EachPointIsWhatTheSweepToolPrints)
{
    ScratchDir dir;
    const std::vector<std::string> rows = lines_of(map_tsv(dir, "m.tsv", {"--no-heat-map"}));
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0], HEADER);
    const char* const order[][2] = {{"10", "0"},  {"10", "30"}, {"10", "60"}, {"30", "0"}, {"30", "30"},
                                    {"30", "60"}, {"50", "0"},  {"50", "30"}, {"50", "60"}};
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> f = split(rows[i], '\t');
        ASSERT_EQ(f.size(), 9u) << rows[i];
        EXPECT_EQ(f[0], order[i - 1][0]);
        EXPECT_EQ(f[1], order[i - 1][1]);
        const Outcome s = run(SWEEPS, {"--current", f[0], "--strength", f[1], "1"});
        ASSERT_TRUE(s.exited && s.status == 0) << describe(s);
        EXPECT_EQ(f[6], field(s.out, "events")) << rows[i] << "\n" << s.out;
        EXPECT_EQ(f[7], field(s.out, "spikes")) << rows[i] << "\n" << s.out;
        EXPECT_EQ(f[8], field(s.out, "hash")) << rows[i] << "\n" << s.out;
        const long events = atol(f[6].c_str()), spikes = atol(f[7].c_str());
        char mean[32];
        snprintf(mean, sizeof mean, "%.3f", (double)events / 1000.0);
        EXPECT_EQ(f[2], mean);
        snprintf(mean, sizeof mean, "%.3f", (double)spikes / 1000.0);
        EXPECT_EQ(f[3], mean);
        // The two populations' means make up the whole.
        const double whole = atof(f[4].c_str()) * 200 + atof(f[5].c_str()) * 800;
        EXPECT_NEAR(whole, (double)spikes, 1e-6) << rows[i];
    }
    // The check figure of the program's first sweep is one point of a map.
    const std::string one = map_tsv(dir, "one.tsv", {"--no-heat-map"}, {"--current", "28", "--strength", "30"});
    EXPECT_EQ(lines_of(one).at(1), "28\t30\t460.703\t32.158\t41.960\t29.70750\t460703\t32158\t77a0324ff5c19480");
}

// One worker, five, or more than there are points: the same bytes, and the
// same on standard output.
TEST(Map, SameResultForAnyNumberOfWorkers)
{
    ScratchDir dir;
    const std::string one = map_tsv(dir, "j1.tsv", {"--no-heat-map", "--jobs", "1"});
    EXPECT_EQ(map_tsv(dir, "j5.tsv", {"--no-heat-map", "-j", "5"}), one);
    EXPECT_EQ(map_tsv(dir, "j16.tsv", {"--no-heat-map", "--jobs=16"}), one);
    std::vector<std::string> args = SMALL_GRID;
    args.insert(args.end(), {"-j", "3", "-o", "-"});
    const Outcome r = run(MAP, args);
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_EQ(r.out, one);
}

// Three shards, merged in any order, give the unsharded map and its heat map.
TEST(Map, MergedShardsEqualTheWholeMap)
{
    ScratchDir dir;
    const std::string whole = map_tsv(dir, "whole.tsv", {"--no-heat-map"});
    for (const char* k : {"1", "2", "3"})
        map_tsv(dir, std::string("part") + k + ".tsv", {"--shard", std::string(k) + "/3"});
    // Shard 1 of 3 records its grid, then holds points 1, 4 and 7 of the map.
    const std::vector<std::string> whole_rows = lines_of(whole);
    const std::vector<std::string> part1 = lines_of(read_file(dir / "part1.tsv"));
    ASSERT_EQ(part1.size(), 5u);
    EXPECT_EQ(part1[0].substr(0, 13), "# ondrel-map ");
    EXPECT_EQ(part1[0].substr(part1[0].find(" shard ")), " shard 1/3 of --current 10:50:20 --strength 0:60:30");
    EXPECT_EQ(part1[1], whole_rows[0]);
    EXPECT_EQ(part1[2], whole_rows[1]);
    EXPECT_EQ(part1[3], whole_rows[4]);
    EXPECT_EQ(part1[4], whole_rows[7]);

    // The files alone: each says what grid it is of.
    const std::vector<std::string> args = {"--merge", "-o", dir / "merged.tsv", dir / "part3.tsv",
                                           dir / "part1.tsv", dir / "part2.tsv"};
    const Outcome r = run(MAP, args);
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_EQ(read_file(dir / "merged.tsv"), whole);
    const std::string png = read_file(dir / "merged.png");
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "no heat map from the merge";
}

// The default names: map.tsv and map.png in the working directory; the heat
// map is a PNG, and nothing else is left there.
TEST(Map, WritesTheTsvAndItsHeatMap)
{
    ScratchDir dir;
    RunOptions in_dir;
    in_dir.directory = dir.path();
    const Outcome r = run(MAP, {"--current", "20:40:10", "--strength", "10:30:10"}, in_dir);
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_TRUE(r.err.empty()) << "output that is not a terminal got: " << r.err;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"map.png", "map.tsv"}));
    EXPECT_EQ(read_file(dir / "map.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // It says what made it and what it shows.
    std::map<std::string, std::string> text = png_text_chunks(read_file(dir / "map.png"));
    EXPECT_EQ(text["Software"], std::string("ondrel-map (Ondrel) ") + ONDREL_VERSION);
    EXPECT_EQ(text["Current"], "20:40:10");
    EXPECT_EQ(text["Syn Str"], "10:30:10");
    EXPECT_EQ(text["Shows"], "spikes");
    EXPECT_EQ(text["Points"], "9");
    // Each quantity draws a map of its own, from the same TSV.
    std::vector<std::string> maps;
    for (const char* quantity : {"spikes", "events", "inhibitory-spikes", "excitatory-spikes"}) {
        const Outcome q = run(MAP, {"--current", "20:40:10", "--strength", "10:30:10", "--heat-map-of", quantity,
                                    "-o", dir / "q.tsv"});
        ASSERT_TRUE(q.exited && q.status == 0) << quantity << ": " << describe(q);
        EXPECT_EQ(read_file(dir / "q.tsv"), read_file(dir / "map.tsv")) << quantity;
        maps.push_back(read_file(dir / "q.png"));
        EXPECT_EQ(png_text_chunks(maps.back())["Shows"], quantity);
        EXPECT_EQ(maps.back().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << quantity;
        for (size_t m = 0; m + 1 < maps.size(); ++m)
            EXPECT_NE(maps[m], maps.back()) << quantity << " draws the same map as another";
    }
    EXPECT_EQ(maps[0], read_file(dir / "map.png")) << "spikes are the default";
    // One value on an axis draws a curve instead of an image.
    const Outcome line = run(MAP, {"--current", "0:60:30", "--strength", "30", "-o", dir / "line.tsv"});
    ASSERT_TRUE(line.exited && line.status == 0) << describe(line);
    EXPECT_EQ(read_file(dir / "line.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// On a terminal the progress bar shows the points done and the time left; the
// other tests check that nothing of it appears when standard error is a file.
TEST(Map, ProgressBarOnATerminal)
{
    ScratchDir dir;
    const std::string out = dir / "m.tsv";
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(MAP.c_str(), MAP.c_str(), "--current", "20:40:0.5", "--strength", "30", "-j", "1",
              "--no-heat-map", "-o", out.c_str(), (char*)nullptr);
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    ssize_t got;
    while ((got = read(master, buffer, sizeof buffer)) > 0)
        seen.append(buffer, (size_t)got);
    close(master);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << seen;
    EXPECT_NE(seen.find("/41 points"), std::string::npos) << seen;
    EXPECT_NE(seen.find("41/41 points"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" left"), std::string::npos) << "no time left shown: " << seen;
    EXPECT_EQ(lines_of(read_file(out)).size(), 42u);
}

// Rows come out as their points are done, long before a map of thousands
// of points ends; the map has as many points as asked for beyond the CPUs,
// and far more than any limit of processes or threads.
TEST(Map, RowsAreWrittenAsTheyFinish)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid =
        start(MAP, {"--current", "0:60:0.5", "--strength", "0:60:0.5", "-j", "2", "--no-heat-map", "-o", "-"}, out[1]);
    close(out[1]);
    std::string seen;
    char buffer[4096];
    ssize_t n;
    while (lines_of(seen).size() < 3 && (n = read(out[0], buffer, sizeof buffer)) > 0)
        seen.append(buffer, (size_t)n);
    int wstatus = 0;
    EXPECT_EQ(waitpid(pid, &wstatus, WNOHANG), 0) << "the map ended before its rows were read";
    kill(pid, SIGTERM);
    close(out[0]);
    ASSERT_TRUE(wait_for(pid, 120.0, wstatus));
    ASSERT_GE(lines_of(seen).size(), 3u) << seen;
    EXPECT_EQ(lines_of(seen)[0], HEADER);
    EXPECT_EQ(lines_of(seen)[1].substr(0, 4), "0\t0\t");
    EXPECT_EQ(lines_of(seen)[2].substr(0, 6), "0\t0.5\t");

    // Into a file: its temporary name holds each row once its point is done,
    // while the slow points after it (a tenth of a second each) still run.
    {
        ScratchDir dir;
        const pid_t run_pid = start(MAP, {"--current", "0:4000:1000", "--strength", "30", "-j", "1", "--no-heat-map",
                                          "-o", dir / "m.tsv"}, -1);
        size_t most_seen_early = 0;
        int status = 0;
        while (waitpid(run_pid, &status, WNOHANG) == 0) {
            for (const std::string& name : dir.names())
                if (name.rfind("m.tsv.part", 0) == 0) {
                    const size_t rows = lines_of(read_file(dir / name)).size();
                    if (rows < 6)
                        most_seen_early = std::max(most_seen_early, rows);
                }
            usleep(1000);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_GE(most_seen_early, 2u) << "no row was in the file before the map's end";
        EXPECT_EQ(lines_of(read_file(dir / "m.tsv")).size(), 6u);
    }

    // 366 points on 256 threads: every one, in order.
    ScratchDir dir;
    const std::string many = map_tsv(dir, "many.tsv", {"--no-heat-map", "-j", "256"},
                                     {"--current", "0:60:1", "--strength", "10:15:1"});
    const std::vector<std::string> rows = lines_of(many);
    ASSERT_EQ(rows.size(), 367u);
    for (size_t p = 0; p < 366; ++p) {
        const std::vector<std::string> f = split(rows[p + 1], '\t');
        EXPECT_EQ(f[0], std::to_string(p / 6)) << p;
        EXPECT_EQ(f[1], std::to_string(10 + p % 6)) << p;
    }
    EXPECT_EQ(rows[1 + 28 * 6 + 5].substr(0, 6), "28\t15\t");
    const Outcome point = run(SWEEPS, {"--current", "37", "--strength", "13", "1"});
    EXPECT_EQ(split(rows[1 + 37 * 6 + 3], '\t')[8], field(point.out, "hash"));
}

// Cut short by SIGTERM or Ctrl+C's SIGINT in the middle of a long map: the
// tool ends by that signal, with no map and no temporary file.
TEST(Map, InterruptedRunLeavesNothing)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        ScratchDir dir;
        const pid_t pid =
            start(MAP, {"--current", "0:60:0.5", "--strength", "0:60:0.5", "-j", "2", "-o", dir / "m.tsv"}, -1);
        // Wait for the first rows in the temporary TSV, then end the run.
        bool started = false;
        for (int i = 0; i < 12000 && !started; ++i) {
            for (const std::string& name : dir.names())
                started = started || (name.rfind("m.tsv.part", 0) == 0 && lines_of(read_file(dir / name)).size() > 2);
            if (!started)
                usleep(10000);
        }
        kill(pid, sig);
        int wstatus = 0;
        ASSERT_TRUE(wait_for(pid, 120.0, wstatus));
        ASSERT_TRUE(started) << "no rows appeared in a temporary TSV";
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << wstatus;
        EXPECT_TRUE(dir.names().empty()) << dir.names()[0];
    }
}

namespace {

// Arguments the map must refuse, and the reason it must give.
struct Rejection {
    std::vector<std::string> arguments;
    const char* reason;
};

const Rejection REJECTIONS[] = {
    {{"--current", "60:0:2"}, "--current: the range 60:0:2 is reversed (TO is below FROM)"},
    {{"--strength", "0:-1:1"}, "--strength: the range 0:-1:1 is reversed"},
    {{"--current", ""}, "--current: the value is empty"},
    {{"--current", "0::2"}, "--current: TO is empty"},
    {{"--current", ":60:2"}, "--current: FROM is empty"},
    {{"--current", "0:60:"}, "--current: STEP is empty"},
    {{"--current", "0:60"}, "--current: '0:60' is not FROM:TO:STEP"},
    {{"--current", "0:60:2:1"}, "--current: '0:60:2:1' is not FROM:TO:STEP"},
    {{"--current", "0:60:0"}, "--current: the step 0 is not above 0"},
    {{"--strength", "0:60:-2"}, "--strength: the step -2 is not above 0"},
    {{"--current", "nan"}, "--current: the value 'nan' is not a finite 32-bit float"},
    {{"--current", "0:nan:1"}, "--current: TO 'nan' is not a finite 32-bit float"},
    {{"--strength", "0:60:nan"}, "--strength: STEP 'nan' is not a finite 32-bit float"},
    {{"--strength", "inf:60:1"}, "--strength: FROM 'inf' is not a finite 32-bit float"},
    {{"--current", "0:1:1e-9"}, "has more than 10000000 values"},
    {{"--current", "1000:1000.001:0.0000001"}, "is too small: two values of 1000:1000.001:0.0000001 are the same 32-bit float"},
    {{"--current", "0:60000:1", "--strength", "0:60000:1"}, "the grid has more than 10000000 points"},
    {{"--shard", "0/4"}, "--shard: K '0' is below 1"},
    {{"--shard", "5/4"}, "--shard: shard 5 is out of range 1 to 4"},
    {{"--shard", "1/0"}, "--shard: N '0' is below 1"},
    {{"--shard", "x/4"}, "--shard: K 'x' is not a whole number"},
    {{"--shard", "1-4"}, "--shard: '1-4' is not K/N"},
    {{"--shard", "1/4", "--heat-map", "x.png"}, "--heat-map: a shard is part of a map"},
    {{"--jobs", "0"}, "--jobs: '0' is below 1"},
    {{"--jobs", "257"}, "--jobs: '257' is above the limit of 256"},
    {{"-j", "two"}, "--jobs: 'two' is not a whole number"},
    {{"--bogus"}, "unknown option '--bogus'"},
    {{"stray"}, "unexpected argument 'stray'"},
    {{"--merge"}, "--merge needs the shard files to merge"},
    {{"--merge", "--shard", "1/2", "a.tsv"}, "--merge and --shard do not go together"},
    {{"--output", "/nonexistent-directory/m.tsv"}, "--output: cannot create /nonexistent-directory/m.tsv"},
    {{"--no-heat-map", "--output", "/nonexistent-directory/m.tsv"}, "--output: cannot create"},
    {{"--heat-map", "/nonexistent-directory/m.png"}, "--heat-map: cannot create /nonexistent-directory/m.png"},
    {{"--output", "-", "--heat-map", "-"}, "the heat map and the TSV cannot both go to standard output"},
    {{"--heat-map", "same", "--output", "same"}, "the heat map and the TSV are the same file"},
    {{"--heat-map", "./m.tsv", "--output", "m.tsv"}, "the heat map and the TSV are the same file"},
    {{"--heat-map-of", "noise"}, "--heat-map-of: 'noise' is not one of spikes, events, inhibitory-spikes"},
    {{"--no-heat-map=1"}, "option '--no-heat-map' takes no value"},
    {{"--heat"}, "option '--heat' is ambiguous"},
    {{"-o", "", "--heat-map", ""}, "--output: the file name is empty"},
    {{"--heat-map", "", "-o", ""}, "--heat-map: the file name is empty"},
    {{"--heat-map", ""}, "--heat-map: the file name is empty"},
    {{"--jobs", "0", "--bogus"}, "--jobs: '0' is below 1"},
    {{"--bogus", "--help"}, "unknown option '--bogus'"},
    {{"--version=1"}, "option '--version' takes no value"},
    {{"--current", "0:10000000:1"}, "--current: 0:10000000:1 has more than 10000000 values"},
    {{"--shard", "1/10000001"}, "--shard: N '10000001' is above the limit of 10000000"},
    {{"--repeats", "0"}, "--repeats: '0' is below 1"},
    {{"--repeats", "10000001"}, "--repeats: '10000001' is above the limit of 10000000"},
    {{"--seed", "x"}, "--seed: 'x' is not a whole number of decimal digits"},
    {{"--heat-map", "x.png", "--no-heat-map"}, "--heat-map and --no-heat-map do not go together"},
    {{"--current", "0:9:1", "--strength", "0:999999:1", "--repeats", "2"}, "the grid has more than 10000000 points and seeds\n"},
    {{"--current", "0:10:1", "--strength", "0:909090:1", "--repeats", "2"}, "the grid has more than 10000000 points\n"},
    {{"-o", "/nonexistent-a/m.tsv", "--heat-map", "/nonexistent-b/m.png"}, "--output: cannot create /nonexistent-a/m.tsv"},
    {{"-o", "/nonexistent-a/m.tsv", "--heat-map", "/nonexistent-b/m.tsv"}, "--output: cannot create /nonexistent-a/m.tsv"},
};

}  // namespace

// Bad input: status 2, the reason, and no file at all in the working directory.
TEST(Map, BadInputIsRefusedWithItsReasonAndNoOutput)
{
    for (const Rejection& c : REJECTIONS) {
        ScratchDir dir;
        RunOptions in_dir;
        in_dir.directory = dir.path();
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += "[" + a + "]";
        const Outcome r = run(MAP, c.arguments, in_dir);
        EXPECT_TRUE(r.exited && r.status == 2) << shown << ": " << describe(r);
        EXPECT_EQ(r.err.rfind("ondrel-map: ", 0), 0u) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << shown << ": " << r.err;
        EXPECT_TRUE(dir.names().empty()) << shown << " left " << dir.names()[0];
    }
}

namespace {

// Replaces field column (0-based) of the row at line (0-based) of a TSV.
std::string with_field(const std::string& tsv, size_t line, size_t column, const std::string& value)
{
    std::vector<std::string> lines = lines_of(tsv);
    std::vector<std::string> f = split(lines.at(line), '\t');
    f.at(column) = value;
    std::string row;
    for (size_t c = 0; c < f.size(); ++c)
        row += (c ? "\t" : "") + f[c];
    lines[line] = row;
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

}  // namespace

// A merge that cannot make the whole map, or a file it cannot trust: a point
// missing, twice or off the grid, a file that is not a map or is cut short,
// a shard of another grid, a row not of its own shard, and every field that
// is not exactly what the tool writes. Status 2, the file, line and reason,
// and no output.
TEST(Map, MergeRejectsWhatItCannotTrust)
{
    ScratchDir dir;
    for (const char* k : {"1", "2"})
        map_tsv(dir, std::string("p") + k + ".tsv", {"--shard", std::string(k) + "/2"});
    const std::string p1 = read_file(dir / "p1.tsv");
    const std::vector<std::string> rows = lines_of(p1);  // record, header, points 1, 3, 5, 7, 9
    const auto write = [&](const std::string& name, const std::string& text) {
        FILE* f = fopen((dir / name).c_str(), "w");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    };
    write("p1-short.tsv", p1.substr(0, p1.size() - rows.back().size() - 1));  // last row gone
    write("other-point.tsv", rows[1] + "\n" + "11\t0\t0.001\t0.001\t0.000\t0.00125\t1\t1\t0000000000000000\n");
    write("not-a-map.tsv", "sweep,step,neuron\n1,0,0\n");
    write("cut.tsv", p1.substr(0, p1.size() - 5));
    write("fields.tsv", rows[1] + "\n10\t0\t1\n");
    write("empty.tsv", "");
    std::string other_grid = p1;
    other_grid.replace(other_grid.find("--current 10:50:20"), 18, "--current 10:50:10");
    write("other-grid.tsv", other_grid);
    std::string other_columns = p1;
    other_columns.replace(other_columns.find("\thash\n"), 6, "\n");
    write("other-columns.tsv", other_columns);
    std::string wrong_shard = p1;
    wrong_shard.replace(wrong_shard.find("shard 1/2"), 9, "shard 2/2");
    write("wrong-shard.tsv", wrong_shard);
    // Row 2 of p1 is the point at current 10 strength 0: its fields, one bad at a time.
    write("hash.tsv", with_field(p1, 2, 8, "zzzzzzzzzzzzzzzz"));
    write("short-hash.tsv", with_field(p1, 2, 8, "77a0"));
    write("garbage.tsv", with_field(p1, 2, 3, "garbage"));
    write("setting.tsv", with_field(p1, 2, 0, "10.0"));
    write("events.tsv", with_field(p1, 2, 6, "1234567"));
    write("count.tsv", with_field(p1, 2, 7, "+5"));
    write("inhibitory.tsv", with_field(p1, 2, 4, "1.001"));
    write("strength.tsv", with_field(p1, 2, 1, "0.0"));
    write("excitatory.tsv", with_field(p1, 2, 5, "9.99999"));
    write("big-count.tsv", with_field(p1, 2, 6, "2147483648"));
    write("zero-count.tsv", with_field(p1, 2, 7, "01"));
    // Self-consistent but for 20 inhibitory spikes in a row of 10 spikes.
    write("more-inhibitory.tsv", rows[0] + "\n" + rows[1] + "\n" +
                                     "10\t0\t1.000\t0.010\t0.100\t-0.01250\t1000\t10\t0000000000000000\n");
    write("nul-record.tsv", rows[0] + std::string("\0garbage\n", 9) + p1.substr(rows[0].size() + 1));
    write("nul-row.tsv", with_field(p1, 2, 3, std::string("0.0\0xyz", 7)));
    write("bad-record.tsv", "# ondrel-map 0.1.0 shard 1/2 at --current 10:50:20 --strength 0:60:30\n" +
                                p1.substr(rows[0].size() + 1));
    write("bad-record-grid.tsv", "# ondrel-map 0.1.0 shard 1/2 of --current 10:50:x --strength 0:60:30\n" +
                                     p1.substr(rows[0].size() + 1));
    write("bad-record-shard.tsv", "# ondrel-map 0.1.0 shard 3/2 of --current 10:50:20 --strength 0:60:30\n" +
                                      p1.substr(rows[0].size() + 1));
    write("record-only.tsv", rows[0] + "\n");
    write("cut-header.tsv", rows[0] + "\ncurrent\tstr");
    write("cut-record.tsv", "# ondrel-map");
    write("whole-other.tsv", "current\tstrength\n");

    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"p1-short.tsv", "p2.tsv"}, "1 of the 9 points of the grid --current 10:50:20 --strength 0:60:30 are missing, the first at current 50 strength 60"},
        {{"p1.tsv"}, "4 of the 9 points"},
        {{"p1.tsv", "p2.tsv", "p1.tsv"}, "the point at current 10 strength 0 is in p1.tsv (line 3) and again in p1.tsv line 3"},
        {{"p1.tsv", "p2.tsv", "other-point.tsv"}, "other-point.tsv line 2: the point at current 11 strength 0 is not on the grid --current 10:50:20 --strength 0:60:30"},
        {{"p1.tsv", "not-a-map.tsv"}, "not-a-map.tsv is not a map"},
        {{"cut.tsv", "p2.tsv"}, "cut.tsv line 7 is cut short (no end of line)"},
        {{"fields.tsv"}, "fields.tsv line 2: has 3 fields, not 9"},
        {{"empty.tsv"}, "empty.tsv is empty, not a map"},
        {{"p1.tsv", "missing.tsv"}, "cannot read missing.tsv"},
        {{"p1.tsv", "other-grid.tsv"}, "other-grid.tsv is a shard of the grid --current 10:50:10 --strength 0:60:30, not of --current 10:50:20 --strength 0:60:30"},
        {{"--current", "10:50:10", "p1.tsv", "p2.tsv"}, "p1.tsv is a shard of the grid --current 10:50:20 --strength 0:60:30, not of --current 10:50:10"},
        {{"other-columns.tsv", "p2.tsv"}, "other-columns.tsv is not a map of the tool's columns: its second line is not the map's header"},
        {{"wrong-shard.tsv", "p2.tsv"}, "wrong-shard.tsv line 3: the point at current 10 strength 0 is not one of shard 2/2"},
        {{"hash.tsv", "p2.tsv"}, "hash.tsv line 3: the hash 'zzzzzzzzzzzzzzzz' is not 16 lower-case hexadecimal digits"},
        {{"short-hash.tsv", "p2.tsv"}, "short-hash.tsv line 3: the hash '77a0' is not 16"},
        {{"garbage.tsv", "p2.tsv"}, "garbage.tsv line 3: the spikes_per_neuron 'garbage' is not the spikes"},
        {{"setting.tsv", "p2.tsv"}, "setting.tsv line 3: the current '10.0' is not a setting as the tool writes it"},
        {{"events.tsv", "p2.tsv"}, "events.tsv line 3: the events_per_neuron"},
        {{"count.tsv", "p2.tsv"}, "count.tsv line 3: the spikes '+5' is not a count"},
        {{"inhibitory.tsv", "p2.tsv"}, "inhibitory.tsv line 3: the inhibitory_spikes_per_neuron '1.001' is not"},
        {{"strength.tsv", "p2.tsv"}, "strength.tsv line 3: the strength '0.0' is not a setting as the tool writes it"},
        {{"excitatory.tsv", "p2.tsv"}, "excitatory.tsv line 3: the excitatory_spikes_per_neuron '9.99999' is not the spikes less the inhibitory ones / 800 (five decimals)"},
        {{"big-count.tsv", "p2.tsv"}, "big-count.tsv line 3: the events '2147483648' is not a count (decimal digits)"},
        {{"zero-count.tsv", "p2.tsv"}, "zero-count.tsv line 3: the spikes '01' is not a count"},
        {{"more-inhibitory.tsv", "p2.tsv"}, "more-inhibitory.tsv line 3: the inhibitory_spikes_per_neuron '0.100' is not a count of spikes / 200 (three decimals) of at most the row's spikes"},
        {{"nul-record.tsv", "p2.tsv"}, "nul-record.tsv line 1 holds a NUL byte (byte 70 of the line)\n"},
        {{"nul-row.tsv", "p2.tsv"}, "nul-row.tsv line 3 holds a NUL byte"},
        {{"bad-record.tsv", "p2.tsv"}, "bad-record.tsv: its first line is not a shard's record (# ondrel-map VERSION shard K/N of --current RANGE --strength RANGE"},
        {{"bad-record-grid.tsv", "p2.tsv"}, "bad-record-grid.tsv: its record's grid is bad: --current"},
        {{"bad-record-shard.tsv", "p2.tsv"}, "bad-record-shard.tsv: its record's shard '3/2' is not K/N with K from 1 to N"},
        {{"record-only.tsv"}, "record-only.tsv has no header after its record"},
        {{"cut-header.tsv"}, "cut-header.tsv line 2 is cut short (no end of line)"},
        {{"cut-record.tsv"}, "cut-record.tsv line 1 is cut short (no end of line)"},
        {{"whole-other.tsv"}, "whole-other.tsv is not a map of the tool's columns: its first line is not the map's header"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--merge", "-o", "merged.tsv"};
        args.insert(args.end(), c.arguments.begin(), c.arguments.end());
        RunOptions in_dir;
        in_dir.directory = dir.path();
        const Outcome r = run(MAP, args, in_dir);
        EXPECT_TRUE(r.exited && r.status == 2) << c.reason << ": " << describe(r);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        for (const std::string& name : dir.names())
            EXPECT_EQ(name.find("merged"), std::string::npos) << c.reason << ": left " << name;
    }
    // The shards merge with the grid given when it agrees, and without it.
    for (const std::vector<std::string>& grid : {SMALL_GRID, std::vector<std::string>{}}) {
        std::vector<std::string> args = grid;
        args.insert(args.end(), {"--merge", "--no-heat-map", "-o", dir / "whole.tsv", dir / "p2.tsv", dir / "p1.tsv"});
        const Outcome r = run(MAP, args);
        EXPECT_TRUE(r.exited && r.status == 0) << describe(r);
        EXPECT_EQ(lines_of(read_file(dir / "whole.tsv")).size(), 10u);
    }
}

// --help: standard output, status 0, every option named.
TEST(Map, HelpGoesToStandardOutputWithStatusZero)
{
    const Outcome r = run(MAP, {"--help"});
    EXPECT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char* named : {"Usage: ondrel-map", "--current", "--strength", "--output", "--heat-map",
                              "--no-heat-map", "--heat-map-of", "--jobs", "--shard", "--merge", "--help",
                              "--version", "Exit status"})
        EXPECT_NE(r.out.find(named), std::string::npos) << named;
}

// A full device for the TSV: status 1 and the reason.
TEST(Map, WriteErrorIsReportedWithStatusOne)
{
    std::vector<std::string> args = SMALL_GRID;
    args.insert(args.end(), {"-o", "-"});
    const Outcome r = run(MAP, args, full_stdout());
    EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
    EXPECT_NE(r.err.find("cannot write standard output: No space left on device"), std::string::npos) << r.err;
}

// Without --current the map runs the default currents, 0 to 60 by 2.
TEST(Map, DefaultCurrentsWhenOnlyTheStrengthIsGiven)
{
    const Outcome r = run(MAP, {"--strength", "30", "--no-heat-map", "-o", "-"});
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    const std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(split(rows[1], '\t')[0], "0");
    EXPECT_EQ(split(rows[15], '\t')[0], "28");
    EXPECT_EQ(rows[15].substr(rows[15].rfind('\t') + 1), "77a0324ff5c19480");
    EXPECT_EQ(split(rows[31], '\t')[0], "60");
}

// Settings far below one, and one whose shortest decimal needs nine
// significant digits: a point like any other, written in its shortest
// decimal, with its heat map, and nothing temporary left.
TEST(Map, TinySettingsAreAPointLikeAnyOther)
{
    const struct {
        const char* current;
        const char* written;
    } cases[] = {{"1e-13", "1e-13"}, {"1.00000015e-10", "1.00000015e-10"}};
    for (const auto& c : cases) {
        ScratchDir dir;
        const bool heat_map = have_command("gnuplot");
        const Outcome r = run(MAP, {"--current", c.current, "--strength", "30", heat_map ? "--heat-map-of=events" : "--no-heat-map",
                                    "-o", dir / "m.tsv"});
        ASSERT_TRUE(r.exited && r.status == 0) << c.current << ": " << describe(r);
        EXPECT_EQ(dir.names(), heat_map ? (std::vector<std::string>{"m.png", "m.tsv"}) : std::vector<std::string>{"m.tsv"})
            << c.current;
        const std::vector<std::string> rows = lines_of(read_file(dir / "m.tsv"));
        ASSERT_EQ(rows.size(), 2u) << c.current;
        EXPECT_EQ(rows[1].substr(0, strlen(c.written) + 4), std::string(c.written) + "\t30\t") << c.current;
    }
}

// The largest grid is exactly 10000000 points: one more is refused, and a
// shard of one point of the largest runs.
TEST(Map, LargestGridIsTenMillionPoints)
{
    const Outcome largest = run(MAP, {"--current", "0:9:1", "--strength", "0:999999:1", "--shard", "1/10000000",
                                      "--no-heat-map", "-o", "-"});
    ASSERT_TRUE(largest.exited && largest.status == 0) << describe(largest);
    const std::vector<std::string> rows = lines_of(largest.out);
    ASSERT_EQ(rows.size(), 3u) << largest.out;
    EXPECT_EQ(rows[0], "# ondrel-map " ONDREL_VERSION " shard 1/10000000 of --current 0:9:1 --strength 0:999999:1");
    EXPECT_EQ(rows[2].substr(0, 5), "0\t0\t3");
    const Outcome more = run(MAP, {"--current", "0:10:1", "--strength", "0:909090:1", "--no-heat-map", "-o", "-"});
    EXPECT_TRUE(more.exited && more.status == 2) << describe(more);
    EXPECT_NE(more.err.find("the grid has more than 10000000 points"), std::string::npos) << more.err;
    EXPECT_TRUE(more.out.empty());
}

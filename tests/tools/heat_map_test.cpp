// What ondrel-map's heat map draws: the script gnuplot is given, taken by a
// stand-in that keeps it and hands it to the real gnuplot, for each quantity
// and each shape of grid (an image, a curve over either axis, one point) and
// for a merge that takes its grid from its shards; and what the user sees
// besides: a whole PNG of the map's size, nothing of gnuplot's on the
// terminal, a map without gnuplot refused at once.
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tools;

namespace {

const std::string MAP = ONDREL_MAP_PATH;

// A gnuplot that keeps its script in SCRIPT and runs the real one on it.
struct RecordingGnuplot {
    ScratchDir bin;
    std::string script = bin / "script.gp";
    bool usable = have_command("gnuplot");

    RecordingGnuplot()
    {
        if (!usable)
            return;
        const std::string path = bin / "gnuplot";
        FILE* f = fopen(path.c_str(), "w");
        fprintf(f, "#!/bin/sh\ncat > '%s'\nPATH='%s' exec gnuplot < '%s'\n", script.c_str(), getenv("PATH"),
                script.c_str());
        fclose(f);
        chmod(path.c_str(), 0755);
    }
    RunOptions options() const
    {
        RunOptions o;
        o.environment = {"PATH=" + bin.path() + ":" + getenv("PATH")};
        return o;
    }
};

// The data lines of a script: "current strength value".
std::vector<std::vector<std::string>> data_of(const std::string& script)
{
    std::vector<std::vector<std::string>> rows;
    bool inside = false;
    for (const std::string& line : lines_of(script)) {
        if (line == "EOD")
            inside = false;
        if (inside)
            rows.push_back(split(line, ' '));
        if (line == "$map << EOD")
            inside = true;
    }
    return rows;
}

// What a quantity is for a TSV row, from its counts.
double quantity_of(const std::string& quantity, const std::vector<std::string>& row)
{
    const double events = atof(row[6].c_str()), spikes = atof(row[7].c_str());
    const double inhibitory = std::round(atof(row[4].c_str()) * 200);
    if (quantity == "events")
        return events / 1000;
    if (quantity == "inhibitory-spikes")
        return inhibitory / 200;
    if (quantity == "excitatory-spikes")
        return (spikes - inhibitory) / 800;
    return spikes / 1000;
}

// A PNG's width and height, from its header.
std::pair<unsigned, unsigned> png_size(const std::string& png)
{
    if (png.size() < 24)
        return {0, 0};
    auto word = [&](size_t at) {
        return (unsigned)(unsigned char)png[at] << 24 | (unsigned)(unsigned char)png[at + 1] << 16 |
               (unsigned)(unsigned char)png[at + 2] << 8 | (unsigned)(unsigned char)png[at + 3];
    };
    return {word(16), word(20)};
}

// Checks a run's script against its TSV: one data line per point with the
// TSV's settings and the quantity's value, the title and the plot.
void expect_script_of(const std::string& script, const std::string& tsv, const std::string& quantity,
                      const std::string& title, const std::vector<std::string>& plot_lines, const char* what)
{
    const std::vector<std::string> rows = lines_of(tsv);
    const auto data = data_of(script);
    ASSERT_EQ(data.size() + 1, rows.size()) << what << ": " << script;
    for (size_t p = 0; p < data.size(); ++p) {
        const std::vector<std::string> row = split(rows[p + 1], '\t');
        ASSERT_EQ(data[p].size(), 3u) << what;
        EXPECT_EQ(data[p][0], row[0]) << what << " point " << p;
        EXPECT_EQ(data[p][1], row[1]) << what << " point " << p;
        const double want = quantity_of(quantity, row), got = atof(data[p][2].c_str());
        EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, want)) << what << " point " << p << ": " << data[p][2];
    }
    EXPECT_NE(script.find("set title \"" + title + " in the first sweep of a fresh start\"\n"), std::string::npos)
        << what << ": " << script;
    for (const std::string& line : plot_lines)
        EXPECT_NE(script.find(line + "\n"), std::string::npos) << what << ": no '" << line << "' in\n" << script;
}

}  // namespace

TEST(HeatMap, DrawsEachQuantityOfEachShapeOfGrid)
{
    RecordingGnuplot gnuplot;
    if (!gnuplot.usable)
        GTEST_SKIP() << "gnuplot is not installed";
    const std::string image = "plot $map using 1:2:3 with image notitle";
    const struct {
        std::vector<std::string> grid;
        const char* quantity;
        const char* title;
        std::vector<std::string> plot;
    } cases[] = {
        {{"--current", "20:30:10", "--strength", "20:30:10"}, "spikes", "Spikes per neuron",
         {"set cblabel \"spikes per neuron\"", image}},
        {{"--current", "20:30:10", "--strength", "20:30:10"}, "events", "Events per neuron",
         {"set cblabel \"events per neuron\"", image}},
        {{"--current", "20:30:10", "--strength", "20:30:10"}, "inhibitory-spikes", "Spikes per inhibitory neuron",
         {"set cblabel \"spikes per inhibitory neuron\"", image}},
        {{"--current", "20:30:10", "--strength", "20:30:10"}, "excitatory-spikes", "Spikes per excitatory neuron",
         {"set cblabel \"spikes per excitatory neuron\"", image}},
        {{"--current", "10:14:2", "--strength", "30"}, "spikes", "Spikes per neuron",
         {"set ylabel \"spikes per neuron (strength 30)\"", "plot $map using 1:3 with linespoints notitle"}},
        {{"--current", "30", "--strength", "10:14:2"}, "events", "Events per neuron",
         {"set xlabel \"synaptic strength\"", "set ylabel \"events per neuron (current 30)\"",
          "plot $map using 2:3 with linespoints notitle"}},
        {{"--current", "28.5", "--strength", "30.25"}, "excitatory-spikes", "Spikes per excitatory neuron",
         {"set ylabel \"spikes per excitatory neuron (strength 30.25)\"",
          "plot $map using 1:3 with linespoints notitle"}},
    };
    for (const auto& c : cases) {
        const std::string what = c.grid[1] + " x " + c.grid[3] + " " + c.quantity;
        ScratchDir dir;
        std::vector<std::string> args = c.grid;
        args.insert(args.end(), {"--heat-map-of", c.quantity, "-o", dir / "m.tsv"});
        const Outcome r = run(MAP, args, gnuplot.options());
        ASSERT_TRUE(r.exited && r.status == 0) << what << ": " << describe(r);
        // Nothing of gnuplot's reaches the terminal, not even its warnings
        // on a grid of one value.
        EXPECT_EQ(r.err, "") << what;
        expect_script_of(read_file(gnuplot.script), read_file(dir / "m.tsv"), c.quantity, c.title, c.plot,
                         what.c_str());
        const std::string png = read_file(dir / "m.png");
        EXPECT_EQ(png_size(png), std::make_pair(900u, 760u)) << what;
        EXPECT_EQ(png_text_chunks(png)["Title"], std::string(c.title) + " in the first sweep of a fresh start");
        EXPECT_EQ(png_text_chunks(png)["Current"], c.grid[1]) << what;
        EXPECT_EQ(png_text_chunks(png)["Syn Str"], c.grid[3]) << what;
    }
}

// A merge given no grid draws the grid its shards record, not the default.
TEST(HeatMap, MergeDrawsTheGridOfItsShards)
{
    RecordingGnuplot gnuplot;
    if (!gnuplot.usable)
        GTEST_SKIP() << "gnuplot is not installed";
    ScratchDir dir;
    const std::vector<std::string> grid = {"--current", "10:12:2", "--strength", "30:31:1"};
    for (const char* shard : {"1/2", "2/2"}) {
        std::vector<std::string> args = grid;
        args.insert(args.end(), {"--shard", shard, "-o", dir / (std::string("s") + shard[0] + ".tsv")});
        ASSERT_EQ(run(MAP, args).status, 0) << shard;
    }
    std::vector<std::string> whole = grid;
    whole.insert(whole.end(), {"--no-heat-map", "-o", dir / "whole.tsv"});
    ASSERT_EQ(run(MAP, whole).status, 0);
    const Outcome r = run(MAP, {"--merge", "-o", dir / "m.tsv", dir / "s1.tsv", dir / "s2.tsv"}, gnuplot.options());
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_EQ(read_file(dir / "m.tsv"), read_file(dir / "whole.tsv"));
    expect_script_of(read_file(gnuplot.script), read_file(dir / "m.tsv"), "spikes", "Spikes per neuron",
                     {"plot $map using 1:2:3 with image notitle"}, "merge");
    const auto chunks = png_text_chunks(read_file(dir / "m.png"));
    EXPECT_EQ(chunks.at("Current"), "10:12:2");
    EXPECT_EQ(chunks.at("Syn Str"), "30:31:1");
    EXPECT_EQ(chunks.at("Points"), "4");
}

// Without gnuplot (none on the PATH, a file of that name that is not
// executable, a directory of that name) a map that wants a heat map is
// refused at once, status 2, before any point is run; --no-heat-map runs as
// ever. A gnuplot that is there but cannot be run is a failure, status 1,
// with the TSV complete.
TEST(HeatMap, WithoutGnuplotRefusedAtOnce)
{
    ScratchDir dir, bin, directory_bin, broken_bin;
    const std::string not_executable = bin / "gnuplot";
    FILE* f = fopen(not_executable.c_str(), "w");
    fclose(f);
    chmod(not_executable.c_str(), 0644);
    mkdir((directory_bin / "gnuplot").c_str(), 0755);
    for (const std::string& path : {std::string("/nonexistent"), bin.path(), directory_bin.path(), std::string("")}) {
        RunOptions options;
        options.environment = {"PATH=" + path};
        const Outcome r = run(MAP, {"--current", "0:60:2", "--strength", "0:60:2", "-o", dir / "m.tsv"}, options);
        EXPECT_TRUE(r.exited && r.status == 2) << "PATH=" << path << ": " << describe(r);
        EXPECT_NE(r.err.find("gnuplot is not installed"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--no-heat-map"), std::string::npos) << r.err;
        EXPECT_TRUE(dir.names().empty()) << "PATH=" << path << ": made " << dir.names()[0];
        options.environment = {"PATH=" + path};
        const Outcome tsv = run(MAP, {"--current", "10", "--strength", "10", "--no-heat-map", "-o", dir / "t.tsv"},
                                options);
        EXPECT_TRUE(tsv.exited && tsv.status == 0) << describe(tsv);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"t.tsv"});
        unlink((dir / "t.tsv").c_str());
    }
    f = fopen((broken_bin / "gnuplot").c_str(), "w");
    fputs("#!/nonexistent/interpreter\n", f);
    fclose(f);
    chmod((broken_bin / "gnuplot").c_str(), 0755);
    RunOptions options;
    options.environment = {"PATH=" + broken_bin.path()};
    const Outcome r = run(MAP, {"--current", "10", "--strength", "10", "-o", dir / "m.tsv"}, options);
    EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
    EXPECT_EQ(r.err, "ondrel-map: cannot run gnuplot (the TSV " + dir / "m.tsv" + " is complete)\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"m.tsv"});
}

// gnuplot gets nothing of the tool's own but its three pipes: no output file
// of the run (the TSV, the heat map's temporary name) is open in it.
TEST(HeatMap, GnuplotInheritsNoFileOfTheRun)
{
    if (!have_command("gnuplot"))
        GTEST_SKIP() << "gnuplot is not installed";
    ScratchDir bin, dir;
    const std::string fds = bin / "fds.txt";
    FILE* f = fopen((bin / "gnuplot").c_str(), "w");
    fprintf(f, "#!/bin/sh\nls -l /proc/$$/fd/ > '%s'\nPATH='%s' exec gnuplot\n", fds.c_str(), getenv("PATH"));
    fclose(f);
    chmod((bin / "gnuplot").c_str(), 0755);
    RunOptions options;
    options.environment = {"PATH=" + bin.path() + ":" + getenv("PATH")};
    const Outcome r = run(MAP, {"--current", "20:30:10", "--strength", "30", "-o", dir / "m.tsv"}, options);
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    const std::string open = read_file(fds);
    ASSERT_NE(open.find("socket:"), std::string::npos) << open;  // its input
    EXPECT_EQ(open.find(dir.path()), std::string::npos) << "gnuplot holds a file of the run open:\n" << open;
}

// A map of one seed and a map of trials say so in their title.
TEST(HeatMap, TitleNamesTheSeeds)
{
    if (!have_command("gnuplot"))
        GTEST_SKIP() << "gnuplot is not installed";
    const struct {
        std::vector<std::string> seeds;
        const char* title;
    } cases[] = {
        {{"--seed", "5"}, "Spikes per neuron in the first sweep of a fresh start of seed 5"},
        {{"--seed", "5", "--repeats", "2"}, "Spikes per neuron in the first sweep of a fresh start, mean of 2 seeds"},
        {{}, "Spikes per neuron in the first sweep of a fresh start"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::vector<std::string> args = {"--current", "28", "--strength", "30", "-o", dir / "m.tsv"};
        args.insert(args.end(), c.seeds.begin(), c.seeds.end());
        const Outcome r = run(MAP, args);
        ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
        EXPECT_EQ(png_text_chunks(read_file(dir / "m.png"))["Title"], c.title);
    }
}

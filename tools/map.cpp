// ondrel-map: the network's activity over a grid of the two run settings.
//
//   ondrel-map [--current FROM:TO:STEP] [--strength FROM:TO:STEP]
//              [--output FILE] [--heat-map FILE | --no-heat-map]
//              [--heat-map-of WHAT] [--jobs N] [--shard K/N]
//              [--seed S] [--repeats K]
//   ondrel-map --merge [grid options] [--output FILE] SHARD...
//
// Each point of the grid is the first sweep of a fresh start of the program
// with the point's input current and synaptic strength: exactly what
// `ondrel-sweeps --current C --strength S 1` prints. The points run on a pool
// of threads (tools/map_runner.h), each a fresh run with a generator of its
// own, so a point's result does not depend on which thread ran it, in which
// order, or how many threads there are.
//
// The TSV has a header line and one row per point, current outer and strength
// inner, written as the points finish in that order; a heat map of spikes
// per neuron (or events, or either population's spikes) is drawn with
// gnuplot. A shard is every N-th point, starting at the K-th, and records its
// grid; the merge checks that the shards hold every point of one grid exactly
// once. With --seed S and --repeats K each point runs K times, from seeds S
// to S + K - 1, a row per point and seed with a seed column, and the heat
// map shows the mean over the seeds. The pieces are in map_parts.h; every
// output is made as tools/output.h says.
//
// Exit status: 0 done, 1 a failure while working (a write, gnuplot),
// 2 bad usage or bad input (nothing that looks complete is left behind).
#include "tools/map_parts.h"
#include "tools/output.h"
#include "tools/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

static const char HELP[] =
    "Usage: ondrel-map [OPTION]...\n"
    "  or:  ondrel-map --merge [OPTION]... SHARD...\n"
    "Run the first sweep of a fresh start at every point of a grid of input\n"
    "current and synaptic strength, over all the CPUs, and write a TSV of what\n"
    "each did and a heat map (PNG) of the spikes per neuron.\n"
    "\n"
    "  --current FROM:TO:STEP   the currents, FROM to TO inclusive (default 0:60:2);\n"
    "                           a single number is a one-value range\n"
    "  --strength FROM:TO:STEP  the synaptic strengths (default 0:60:2)\n"
    "  -o, --output FILE        the TSV (default map.tsv; map-K-of-N.tsv for a\n"
    "                           shard); '-' is standard output\n"
    "  --heat-map FILE          the heat map (default: the TSV's name with .png\n"
    "                           for .tsv; none for -o -); '-' is standard output\n"
    "  --no-heat-map            write no heat map\n"
    "  --heat-map-of WHAT       what the heat map shows: spikes (per neuron, the\n"
    "                           default), events, inhibitory-spikes or\n"
    "                           excitatory-spikes\n"
    "  -j, --jobs N             threads at once (default: the CPUs this process\n"
    "                           may run on)\n"
    "  --shard K/N              run only shard K of N (every N-th point from the\n"
    "                           K-th) and write its TSV; no heat map\n"
    "  --seed S                 start every point from the C library's rand() after\n"
    "                           srand(S), S from 1 to 4294967295 (as ondrel-sweeps\n"
    "                           --seed); the rows get a seed column\n"
    "  --repeats K              run every point K times, from seeds S to S + K - 1\n"
    "                           (S default 1): a row per point and seed; the heat\n"
    "                           map shows the mean over the seeds\n"
    "  --merge                  run nothing: read the SHARD files (each records its\n"
    "                           grid), check that they hold every point of one\n"
    "                           grid exactly once, and write the map and heat map\n"
    "  -h, --help               print this help and exit\n"
    "      --version            print the version and exit\n"
    "\n"
    "Columns: current, strength, events_per_neuron, spikes_per_neuron,\n"
    "inhibitory_spikes_per_neuron, excitatory_spikes_per_neuron, and as\n"
    "`ondrel-sweeps --current C --strength S 1` prints them: events, spikes,\n"
    "hash. A shard's file starts with a line that records its grid. A progress\n"
    "bar is shown on standard error when it is a terminal (and the TSV does not\n"
    "go to a terminal).\n"
    "\n"
    "Exit status: 0 done, 1 a failure while working, 2 bad usage or bad input.\n";

// True when an executable file named name is on the PATH (a directory of
// that name is not one).
static bool on_path(const char* name)
{
    const char* path = getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string file = (end > start ? dirs.substr(start, end - start) : ".") + "/" + name;
        struct stat info;
        if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(file.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Reads every shard file whole; exits with status 2 on one it cannot read.
static std::vector<ShardText> read_shard_files(const std::vector<std::string>& names)
{
    std::vector<ShardText> files;
    for (const std::string& name : names) {
        std::ifstream in(name, std::ios::binary);
        if (!in)
            usage_error("cannot read " + name + ": " + strerror(errno));
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad())
            usage_error("cannot read " + name + ": " + strerror(errno));
        files.push_back({name, text.str()});
    }
    return files;
}

// Opens the TSV and the heat map, refusing one file for both; exits with
// status 2 before any work if either cannot be made.
static void open_map_outputs(const MapRequest& request, Output& tsv, Output& png)
{
    std::string why;
    if (!request.heat_map.empty() && same_file(identify(request.output), identify(request.heat_map)))
        usage_error("--heat-map: the heat map and the TSV are the same file " + request.heat_map);
    if (!open_output(request.output, tsv, why))
        usage_error("--output: " + why);
    if (!request.heat_map.empty() && !open_output(request.heat_map, png, why))
        usage_error("--heat-map: " + why);
}

int main(int argc, char** argv)
{
    set_tool_name("ondrel-map");
    MapRequest request;
    std::string why;
    act_on_reading(read_map_arguments(argc, argv, request, why), HELP, why);
    if (!request.heat_map.empty() && !on_path("gnuplot"))
        usage_error("gnuplot is not installed (package gnuplot-nox); give --no-heat-map for the TSV alone");

    // The merge reads and checks everything before it makes a file.
    Merged merged;
    if (request.merge) {
        if (!merge_shards(request, read_shard_files(request.inputs), merged, why))
            usage_error(why);
        request.current = merged.current;
        request.strength = merged.strength;
        request.seeds = merged.seeds;
    }
    clean_up_on_signals();
    Output tsv, png;
    open_map_outputs(request, tsv, png);
    if (request.sharded)
        output_write(tsv, shard_record(request.shard, request.shards, request.current, request.strength, request.seeds));
    output_write(tsv, map_header(request.seeds));
    output_flush(tsv);

    Progress progress = start_progress(tool_name(), request.merge ? grid_points(request) : 0, "points", false);
    std::vector<PointResult> results;
    if (request.merge) {
        for (const std::string& row : merged.rows)
            output_write(tsv, row);
        results = merged.results;
    } else {
        results = run_points(request, tsv, progress);
    }
    finish_output(tsv);
    if (!request.heat_map.empty())
        draw_heat_map(request, results, png);
    end_progress(progress, (long)results.size());
    return 0;
}

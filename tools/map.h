// map.h - ondrel-map's pieces: the command line (map_args.cpp), the grid
// (map_grid.cpp), the TSV's rows and the shard's record of its grid
// (map_rows.cpp), the points on the map's runner (map_points.cpp, map_runner.h), reading and checking shards
// for a merge (map_merge.cpp) and the heat map (map_heat.cpp). The grid and
// the rows write and exit nothing: they are the library ondrel_tool_formats,
// which the Python module shares.
//
// The grid: the currents outer, the strengths inner; point p is current
// p / strengths and strength p % strengths. An axis is FROM + k * STEP in
// double precision rounded to 32-bit floats, as the settings are. A shard K
// of N is the points K - 1, K - 1 + N, ... of the grid. A shard's file starts
// with one line that records what made it and its grid,
//   # ondrel-map 0.1.0 shard 2/4 of --current 0:60:2 --strength 0:60:2
// and then is a map's TSV of its rows; a whole map has no such line.
#pragma once

#include "tools/cli.h"
#include "tools/map_runner.h"

#include <cstdint>
#include <string>
#include <vector>

// More points than this is a mistake in the ranges, not a map.
constexpr long MAX_POINTS = 10000000;

// The TSV's header line and its number of columns.
extern const char MAP_HEADER[];
constexpr int MAP_COLUMNS = 9;

// One axis of the grid: the text it came from and its 32-bit values.
struct Axis {
    std::string text;
    std::vector<float> values;
};

// What the heat map shows.
enum class Quantity { SPIKES, EVENTS, INHIBITORY_SPIKES, EXCITATORY_SPIKES };

// What the command line asks for.
struct MapRequest {
    Axis current{"0:60:2", {}};
    Axis strength{"0:60:2", {}};
    bool current_given = false, strength_given = false;
    std::string output;          // the TSV ("-": standard output)
    std::string heat_map;        // empty: no heat map
    Quantity quantity = Quantity::SPIKES;
    long jobs = 0;               // 0: the CPUs available
    long shard = 1, shards = 1;  // shard K of N
    bool sharded = false;
    bool merge = false;
    std::vector<std::string> inputs;  // the merge's shard files
};

// Reads the command line, fills in the default names and the grid; BAD with
// the reason. Looks at no file.
Reading read_map_arguments(int argc, char** argv, MapRequest& request, std::string& why);

// Reads FROM:TO:STEP (or one number) into the axis; false with the reason.
bool read_axis(const std::string& option, const std::string& text, Axis& axis, std::string& why);

// The points of the grid.
long grid_points(const MapRequest& request);

// True when the grid of these axes (or of axes of these many values) has at
// most MAX_POINTS points; false with the reason.
bool grid_fits(const Axis& current, const Axis& strength, std::string& why);
bool grid_fits(size_t currents, size_t strengths, std::string& why);

// The TSV row of a point, with its newline.
std::string point_row(float current, float strength, const PointResult& r);

// The numbers of a point's row as a reader of the TSV gets them: each
// setting the double its text reads as, the means per neuron exactly.
struct PointNumbers {
    double current, strength;
    double events_per_neuron, spikes_per_neuron;
    double inhibitory_spikes_per_neuron, excitatory_spikes_per_neuron;
};
PointNumbers point_numbers(float current, float strength, const PointResult& r);

// Reads a row as the tool writes it, field by field; false with the reason
// for the first field that is not exactly what the tool would write.
bool read_point_row(const std::string& line, float& current, float& strength, PointResult& r,
                    std::string& why);

// The shard's first line, with its newline.
std::string shard_record(const MapRequest& request);

// A shard's record read back: its K/N and grid; false with the reason.
bool read_shard_record(const std::string& line, long& shard, long& shards, Axis& current,
                       Axis& strength, std::string& why);

// One file for a merge: its name and its whole content.
struct ShardText {
    std::string name;
    std::string text;
};

// What a merge has put together: the grid and every point's row and result.
struct Merged {
    Axis current, strength;
    std::vector<std::string> rows;
    std::vector<PointResult> results;
};

// Checks the files and puts the map together: each file a map or a shard of
// one grid (that of the command line where it gives one, else the files'
// records, else the default), every field exactly as the tool writes it,
// every point of the grid exactly once. False with the file, line and reason.
bool merge_shards(const MapRequest& request, const std::vector<ShardText>& files, Merged& merged,
                  std::string& why);

// Runs the points of the request's shard on the map's runner and writes
// their rows, in order, as they become ready; the results in grid order.
struct Output;
struct Progress;
std::vector<PointResult> run_points(const MapRequest& request, Output& out, Progress& progress);

// Draws the heat map of the results with gnuplot and writes the PNG to out;
// exits with status 1 (the TSV named complete) if gnuplot fails.
void draw_heat_map(const MapRequest& request, const std::vector<PointResult>& results, Output& out);

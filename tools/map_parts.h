// map_parts.h - ondrel-map's pieces apart from its main (map.cpp), the
// library ondrel_map_parts: the command line (map_args.cpp), the points on
// the map's runner (map_points.cpp, map_runner.h), reading and checking
// shards for a merge (map_merge.cpp) and the heat map (map_heat.cpp). The
// grid, the rows and the shard's record are map_grid.h's.
#pragma once

#include "tools/cli.h"
#include "tools/map_grid.h"

#include <string>
#include <vector>

// What the heat map shows.
enum class Quantity { SPIKES, EVENTS, INHIBITORY_SPIKES, EXCITATORY_SPIKES };

// What the command line asks for.
struct MapRequest {
    Axis current{"0:60:2", {}};
    Axis strength{"0:60:2", {}};
    bool current_given = false, strength_given = false;
    MapSeeds seeds;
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

// The points of the request's grid, a point for each seed: the rows of the map.
long grid_points(const MapRequest& request);

// One file for a merge: its name and its whole content.
struct ShardText {
    std::string name;
    std::string text;
};

// What a merge has put together: the grid and every point's row and result.
struct Merged {
    Axis current, strength;
    MapSeeds seeds;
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

// map_grid.h - a map's grid, its TSV's rows and a shard's record of its grid,
// written and read back exactly: the map's part of the library
// ondrel_tool_formats (map_grid.cpp, map_rows.cpp), which writes and exits
// nothing and which ondrel-map and the Python module share.
//
// The grid: the currents outer, the strengths inner; point p is current
// p / strengths and strength p % strengths. An axis is FROM + k * STEP in
// double precision rounded to 32-bit floats, as the settings are. A shard K
// of N is the points K - 1, K - 1 + N, ... of the grid. A shard's file starts
// with one line that records what made it and its grid,
//   # ondrel-map 0.1.0 shard 2/4 of --current 0:60:2 --strength 0:60:2
// and then is a map's TSV of its rows; a whole map has no such line.
//
// Trials: with --seed S and --repeats K every point of the grid runs K times,
// from seeds S to S + K - 1 (each an independent fresh start, as
// `ondrel-sweeps --seed`), a row per point and seed, the seed inner; the rows
// then have a column seed after strength, and a shard's record ends with
// "--seed S --repeats K". Without either option the rows are those of seed 1,
// the program's own run, with no seed column.
#pragma once

#include "tools/map_runner.h"
#include "tools/numbers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// More points than this is a mistake in the ranges, not a map.
constexpr long MAX_POINTS = 10000000;

// The TSV's header line and its number of columns; with a seed column.
extern const char MAP_HEADER[];
constexpr int MAP_COLUMNS = 9;
extern const char SEEDED_MAP_HEADER[];

// The seeds of a map: K repeats of every point from seed S, or the
// program's own run alone (seed 1, not written).
struct MapSeeds {
    bool seeded = false;  // --seed or --repeats given: the rows carry their seed
    uint32_t seed = DEFAULT_SEED;
    long repeats = 1;
};

// The header line of a map with these seeds.
const char* map_header(const MapSeeds& seeds);

// One axis of the grid: the text it came from and its 32-bit values.
struct Axis {
    std::string text;
    std::vector<float> values;
};

// Reads FROM:TO:STEP (or one number) into the axis; false with the reason.
bool read_axis(const std::string& option, const std::string& text, Axis& axis, std::string& why);

// Row p of a map: the currents outer, the strengths, the seeds inner.
MapPoint grid_point(const std::vector<float>& currents, const std::vector<float>& strengths,
                    const MapSeeds& seeds, long p);

// True when the grid of these axes (or of axes of these many values), with
// repeats rows per point, has at most MAX_POINTS rows; false with the reason.
bool grid_fits(const Axis& current, const Axis& strength, std::string& why);
bool grid_fits(size_t currents, size_t strengths, std::string& why, long repeats = 1);

// True when seeds from seed to seed + repeats - 1 are all seeds; false with
// the reason.
bool seeds_fit(const MapSeeds& seeds, std::string& why);

// The TSV row of a point, with its newline; the seed column when seeded.
std::string point_row(const MapPoint& at, const PointResult& r, bool seeded);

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
bool read_point_row(const std::string& line, bool seeded, MapPoint& at, PointResult& r,
                    std::string& why);

// The first line of shard K of N of the grid and seeds, with its newline.
std::string shard_record(long shard, long shards, const Axis& current, const Axis& strength,
                         const MapSeeds& seeds);

// A shard's record read back: its K/N, grid and seeds; false with the reason.
bool read_shard_record(const std::string& line, long& shard, long& shards, Axis& current,
                       Axis& strength, MapSeeds& seeds, std::string& why);

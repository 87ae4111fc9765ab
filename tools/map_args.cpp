// ondrel-map's command line and grid.
#include "tools/map_parts.h"

#include <cstring>

namespace {

// Reads K/N for --shard; false with the reason.
bool read_shard(const char* text, MapRequest& request, std::string& why)
{
    const std::string value = text;
    const size_t slash = value.find('/');
    if (slash == std::string::npos) {
        why = "--shard: '" + value + "' is not K/N";
        return false;
    }
    // N is read first, straight into request.shards, because K is checked against it below: "2/4"
    // gives 4, then 2. Only the first slash splits, so "1/2/3" hands "2/3" to parse_count as N.
    if (!parse_count(value.substr(slash + 1).c_str(), MAX_POINTS, request.shards, why)) {
        why = "--shard: N " + why;
        return false;
    }
    const std::string k = value.substr(0, slash);
    long shard = 0;
    if (!parse_count(k.c_str(), MAX_POINTS, shard, why)) {
        why = "--shard: K " + why;
        return false;
    }
    if (shard > request.shards) {
        why = "--shard: shard " + k + " is out of range 1 to " + std::to_string(request.shards);
        return false;
    }
    request.shard = shard;
    request.sharded = true;
    return true;
}

// Reads what the heat map shows.
bool read_quantity(const char* text, Quantity& quantity, std::string& why)
{
    const struct {
        const char* name;
        Quantity quantity;
    } NAMES[] = {{"spikes", Quantity::SPIKES},
                 {"events", Quantity::EVENTS},
                 {"inhibitory-spikes", Quantity::INHIBITORY_SPIKES},
                 {"excitatory-spikes", Quantity::EXCITATORY_SPIKES}};
    // The match is exact and case-sensitive. A name added to the table must also go into the
    // message below, which spells the list out by hand.
    for (const auto& n : NAMES)
        if (strcmp(text, n.name) == 0) {
            quantity = n.quantity;
            return true;
        }
    why = "--heat-map-of: '" + std::string(text) +
          "' is not one of spikes, events, inhibitory-spikes, excitatory-spikes";
    return false;
}

// The options, in the order take_option knows them.
const std::vector<OptionSpec> OPTIONS = {
    {"current", 0, true},  {"strength", 0, true},      {"output", 'o', true},
    {"heat-map", 0, true}, {"no-heat-map", 0, false},  {"jobs", 'j', true},
    {"shard", 0, true},    {"merge", 0, false},        {"heat-map-of", 0, true},
    {"seed", 0, true},     {"repeats", 0, true},
};

// What the options said, before the defaults are filled in.
struct Given {
    // Kept apart from the request because settle must tell a heat map that was asked for from one
    // it names itself.
    bool heat_map = false, no_heat_map = false;
};

// Takes one option; false with the reason.
bool take_option(size_t option, const char* value, MapRequest& request, Given& given, std::string& why)
{
    // The cases are indexes into OPTIONS, so inserting or moving an entry there shifts them; 8,
    // heat-map-of, is the one that falls to default.
    switch (option) {
    // current_given lets a merge tell a typed axis, which wins, from the default, which gives way
    // to the first shard record's.
    case 0: request.current_given = true; return read_axis("--current", value, request.current, why);
    case 1: request.strength_given = true; return read_axis("--strength", value, request.strength, why);
    case 2:
    case 3:
        // settle takes an empty output as not given and leaves heat_map empty for no picture, so
        // an empty name from the user must stop here.
        if (*value == '\0') {
            why = std::string(option == 2 ? "--output" : "--heat-map") + ": the file name is empty";
            return false;
        }
        (option == 2 ? request.output : request.heat_map) = value;
        // Or-ed so that an --output after --heat-map does not clear it.
        given.heat_map = given.heat_map || option == 3;
        return true;
    case 4: given.no_heat_map = true; return true;
    case 5:
        if (parse_count(value, MAX_JOBS, request.jobs, why))
            return true;
        why = "--jobs: " + why;
        return false;
    case 6: return read_shard(value, request, why);
    case 7: request.merge = true; return true;
    case 9:
        // Either option alone turns on the seed column: --repeats 5 without --seed runs five seeds
        // from the default one.
        request.seeds.seeded = true;
        if (parse_seed(value, request.seeds.seed, why))
            return true;
        why = "--seed: " + why;
        return false;
    case 10:
        request.seeds.seeded = true;
        if (parse_count(value, MAX_POINTS, request.seeds.repeats, why))
            return true;
        why = "--repeats: " + why;
        return false;
    default: return read_quantity(value, request.quantity, why);
    }
}

// Checks the options against each other and fills in the default names.
bool settle(MapRequest& request, const Given& given, std::string& why)
{
    // The first conflict found is the one reported. The test after the chain relies on why coming
    // in empty.
    if (request.merge && request.sharded)
        why = "--merge and --shard do not go together";
    else if (request.merge && request.inputs.empty())
        why = "--merge needs the shard files to merge";
    else if (!request.merge && !request.inputs.empty())
        why = "unexpected argument '" + request.inputs[0] + "' (shard files go with --merge)";
    else if (request.sharded && given.heat_map)
        why = "--heat-map: a shard is part of a map; draw the heat map when merging";
    else if (given.no_heat_map && given.heat_map)
        why = "--heat-map and --no-heat-map do not go together";
    if (!why.empty())
        return false;
    // Shard 2 of 4 gets map-2-of-4.tsv, so shards run in one directory do not share a default
    // name.
    if (request.output.empty())
        request.output = request.sharded ? "map-" + std::to_string(request.shard) + "-of-" +
                                               std::to_string(request.shards) + ".tsv"
                                         : "map.tsv";
    const std::string& out = request.output;
    // With the TSV on standard output there is no file name to derive the picture's from, so it is
    // drawn only on request.
    if (given.no_heat_map || request.sharded || (out == "-" && !given.heat_map)) {
        request.heat_map.clear();
    } else if (!given.heat_map) {
        // runs/a.tsv gives runs/a.png and a.txt gives a.txt.png; a bare .tsv is too short to be
        // cut and gives .tsv.png.
        const bool tsv = out.size() > 4 && out.compare(out.size() - 4, 4, ".tsv") == 0;
        request.heat_map = (tsv ? out.substr(0, out.size() - 4) : out) + ".png";
    }
    if (request.heat_map == "-" && out == "-") {
        why = "--heat-map: the heat map and the TSV cannot both go to standard output";
        return false;
    }
    return true;
}

}  // namespace

Reading read_map_arguments(int argc, char** argv, MapRequest& request, std::string& why)
{
    Given given;
    const TakeOption take = [&](size_t option, const char* value, std::string& reason) {
        return take_option(option, value, request, given, reason);
    };
    const Reading reading = read_options(argc, argv, OPTIONS, take, request.inputs, why);
    if (reading != Reading::RUN)
        return reading;
    // Empty values mean the option was not given, as a successful read_axis leaves at least one;
    // the text already in the axis is then parsed as the default.
    if ((request.current.values.empty() && !read_axis("--current", request.current.text, request.current, why)) ||
        (request.strength.values.empty() && !read_axis("--strength", request.strength.text, request.strength, why)))
        return Reading::BAD;
    if (!grid_fits(request.current.values.size(), request.strength.values.size(), why,
                   request.seeds.repeats) ||
        !seeds_fit(request.seeds, why))
        return Reading::BAD;
    return settle(request, given, why) ? Reading::RUN : Reading::BAD;
}

long grid_points(const MapRequest& request)
{
    // 31 currents, 31 strengths and 5 repeats make 4805. For a request that passed grid_fits the
    // product is at most MAX_POINTS, so the cast to long loses nothing.
    return (long)(request.current.values.size() * request.strength.values.size()) * request.seeds.repeats;
}

// The map's TSV rows and the shard's record of its grid, written and read
// back exactly.
#include "tools/map_grid.h"

#include "model/neuron.h"

#include <cstdio>
#include <cstdlib>

// The column order here is the order point_row writes and the index order read_point_row reads, so
// a column moved in one place must be moved in all three. Both headers end in their own newline.
const char MAP_HEADER[] =
    "current\tstrength\tevents_per_neuron\tspikes_per_neuron\tinhibitory_spikes_per_neuron\t"
    "excitatory_spikes_per_neuron\tevents\tspikes\thash\n";
// The seed stands third, straight after the two settings; read_point_row relies on that place when
// it takes the seed out.
const char SEEDED_MAP_HEADER[] =
    "current\tstrength\tseed\tevents_per_neuron\tspikes_per_neuron\tinhibitory_spikes_per_neuron\t"
    "excitatory_spikes_per_neuron\tevents\tspikes\thash\n";

const char* map_header(const MapSeeds& seeds)
{
    return seeds.seeded ? SEEDED_MAP_HEADER : MAP_HEADER;
}

namespace {

// One neuron in 800 is 0.00125, which is why this population's mean is written with five decimals,
// while 1 / 1000 and 1 / 200 (0.005) need only three.
const int EXCITATORY_COUNT = NEURON_COUNT - INHIBITORY_COUNT;

// A count divided by the neurons it is of, with the decimals that make it
// exact: the text reads back as point_numbers' quotient.
std::string per_neuron(int32_t count, int neurons, int decimals)
{
    char text[32];
    snprintf(text, sizeof text, "%.*f", decimals, (double)count / (double)neurons);
    return text;
}

// Splits a line at every separator (an empty line is one empty field).
std::vector<std::string> split_at(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        // A separator at the end of the line gives a last empty field, and two in a row give an
        // empty one between them, so a stray separator changes the field count that the callers
        // check.
        const size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// Reads a count as the tool prints one: decimal digits, no leading zero, at
// most INT32_MAX.
bool read_count(const std::string& text, int32_t& out)
{
    // The length limit comes before the conversion: ten digits cannot overflow a long long, so
    // atoll is well defined and the INT32_MAX test below sees the true value. "0" passes, "007"
    // does not.
    if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1) ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long value = atoll(text.c_str());
    if (value > INT32_MAX)
        return false;
    out = (int32_t)value;
    return true;
}

// Reads a setting as the tool prints one: the shortest decimal of a float.
bool read_setting(const std::string& text, float& out)
{
    std::string why;
    // Parsing alone would take several spellings of one float; printing the value again and
    // comparing leaves only the tool's own. The output may be set even when the answer is false.
    return parse_finite_float(text.c_str(), out, why) && float_text(out) == text;
}

// Reads a hash: 16 lower-case hexadecimal digits.
bool read_hash(const std::string& text, uint64_t& out)
{
    // The digits are checked first because strtoull would also take spaces, a sign or "0x".
    // Sixteen hexadecimal digits fill 64 bits exactly, so the conversion cannot overflow.
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    out = strtoull(text.c_str(), nullptr, 16);
    return true;
}

// Finds the population count whose mean per neuron is written as text.
bool read_population(const std::string& text, int neurons, int decimals, int32_t most, int32_t& out)
{
    const double value = strtod(text.c_str(), nullptr);
    // Adding a half before the cast cuts off the fraction rounds to the nearest count: "0.035" of
    // 200 neurons gives about 7.5, hence 7.
    const double count = value * (double)neurons + 0.5;
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too. It must precede the cast, which is undefined for a value outside int32_t.
    if (!(count >= 0.0 && count < (double)most + 1.0))
        return false;
    out = (int32_t)count;
    // Catches what strtod let through, such as trailing text or extra digits: "0.0351" of 200 also
    // rounds to 7, but 7 prints as "0.035".
    return per_neuron(out, neurons, decimals) == text;
}

}  // namespace

PointNumbers point_numbers(float current, float strength, const PointResult& r)
{
    // The settings go through their text so that the doubles equal what a reader of the TSV gets:
    // 0.1f widened directly would be 0.100000001..., not 0.1.
    return {strtod(float_text(current).c_str(), nullptr),
            strtod(float_text(strength).c_str(), nullptr),
            (double)r.events / (double)NEURON_COUNT,
            (double)r.spikes / (double)NEURON_COUNT,
            (double)r.inhibitory_spikes / (double)INHIBITORY_COUNT,
            (double)r.excitatory_spikes / (double)EXCITATORY_COUNT};
}

std::string point_row(const MapPoint& at, const PointResult& r, bool seeded)
{
    char counts[64];
    // The hash is padded with zeros to 16 digits, the only length read_hash takes.
    snprintf(counts, sizeof counts, "\t%d\t%d\t%016llx\n", (int)r.events, (int)r.spikes,
             (unsigned long long)r.hash);
    return float_text(at.input_current) + "\t" + float_text(at.syn_strength) + "\t" +
           (seeded ? std::to_string(at.seed) + "\t" : std::string()) +
           per_neuron(r.events, NEURON_COUNT, 3) + "\t" + per_neuron(r.spikes, NEURON_COUNT, 3) + "\t" +
           per_neuron(r.inhibitory_spikes, INHIBITORY_COUNT, 3) + "\t" +
           per_neuron(r.excitatory_spikes, EXCITATORY_COUNT, 5) + counts;
}

// Expects the line without its newline. The outputs may be partly filled when it returns false.
bool read_point_row(const std::string& line, bool seeded, MapPoint& at, PointResult& r,
                    std::string& why)
{
    std::vector<std::string> f = split_at(line, '\t');
    const size_t columns = (size_t)MAP_COLUMNS + (seeded ? 1 : 0);
    if (f.size() != columns) {
        why = "has " + std::to_string(f.size()) + " fields, not " + std::to_string(columns);
        return false;
    }
    at.seed = DEFAULT_SEED;
    if (seeded) {
        std::string reason;
        if (!parse_seed(f[2].c_str(), at.seed, reason)) {
            why = "the seed " + reason;
            return false;
        }
        // With the seed gone, both layouts share the indices below: events_per_neuron is f[2]
        // either way.
        f.erase(f.begin() + 2);
    }
    float& current = at.input_current;
    float& strength = at.syn_strength;
    const auto bad = [&](const char* column, size_t i, const char* what) {
        why = "the " + std::string(column) + " '" + f[i] + "' is not " + what;
        return false;
    };
    if (!read_setting(f[0], current))
        return bad("current", 0, "a setting as the tool writes it (the shortest decimal of a 32-bit float)");
    if (!read_setting(f[1], strength))
        return bad("strength", 1, "a setting as the tool writes it (the shortest decimal of a 32-bit float)");
    // The two counts are read before the means to their left, since those are checked against
    // them.
    if (!read_count(f[6], r.events))
        return bad("events", 6, "a count (decimal digits)");
    if (!read_count(f[7], r.spikes))
        return bad("spikes", 7, "a count (decimal digits)");
    if (!read_hash(f[8], r.hash))
        return bad("hash", 8, "16 lower-case hexadecimal digits");
    if (f[2] != per_neuron(r.events, NEURON_COUNT, 3))
        return bad("events_per_neuron", 2, ("the events " + f[6] + " / 1000").c_str());
    if (f[3] != per_neuron(r.spikes, NEURON_COUNT, 3))
        return bad("spikes_per_neuron", 3, ("the spikes " + f[7] + " / 1000").c_str());
    // The inhibitory count has no column of its own, so it is recovered from its mean. Capping it
    // at the row's spikes keeps the subtraction below from going negative. With 12 spikes and
    // "0.035" it is 7, leaving 5 excitatory, whose mean must read "0.00625".
    if (!read_population(f[4], INHIBITORY_COUNT, 3, r.spikes, r.inhibitory_spikes))
        return bad("inhibitory_spikes_per_neuron", 4,
                   "a count of spikes / 200 (three decimals) of at most the row's spikes");
    r.excitatory_spikes = r.spikes - r.inhibitory_spikes;
    if (f[5] != per_neuron(r.excitatory_spikes, EXCITATORY_COUNT, 5))
        return bad("excitatory_spikes_per_neuron", 5,
                   "the spikes less the inhibitory ones / 800 (five decimals)");
    // A last comparison of the whole row, which also covers the seed's spelling, so far only
    // parsed.
    if (point_row(at, r, seeded) != line + "\n") {
        why = "is not a row as the tool writes it";
        return false;
    }
    return true;
}

std::string shard_record(long shard, long shards, const Axis& current, const Axis& strength,
                         const MapSeeds& s)
{
    // read_shard_record splits this at single spaces and goes by word positions, so neither the
    // version nor an axis text may contain a space. The seeds add four words, making 14 instead of
    // 10.
    return std::string("# ondrel-map ") + ONDREL_VERSION + " shard " + std::to_string(shard) + "/" +
           std::to_string(shards) + " of --current " + current.text + " --strength " + strength.text +
           (s.seeded ? " --seed " + std::to_string(s.seed) + " --repeats " + std::to_string(s.repeats) : "") +
           "\n";
}

// Reads the record's "--seed S --repeats K", words 10 to 13; false with the reason.
static bool read_record_seeds(const std::vector<std::string>& words, MapSeeds& seeds, std::string& why)
{
    // Clears whatever the caller's seeds held, so a record without seeds yields the unseeded
    // default. The caller has already made sure of 10 or 14 words, which makes indices up to 13
    // valid below.
    seeds = MapSeeds();
    if (words.size() == 10)
        return true;
    std::string reason;
    seeds.seeded = true;
    if (words[10] != "--seed" || words[12] != "--repeats" ||
        !parse_seed(words[11].c_str(), seeds.seed, reason) ||
        !parse_count(words[13].c_str(), MAX_POINTS, seeds.repeats, reason) || !seeds_fit(seeds, reason)) {
        why = "its record's seeds '" + words[10] + " " + words[11] + " " + words[12] + " " + words[13] +
              "' are not --seed S --repeats K";
        return false;
    }
    return true;
}

bool read_shard_record(const std::string& line, long& shard, long& shards, Axis& current,
                       Axis& strength, MapSeeds& seeds, std::string& why)
{
    const std::vector<std::string> words = split_at(line, ' ');
    // The size test comes first so that the indexing after it stays in range. The version,
    // words[2], is not compared.
    if ((words.size() != 10 && words.size() != 14) || words[0] != "#" || words[1] != "ondrel-map" ||
        words[3] != "shard" || words[5] != "of" || words[6] != "--current" || words[8] != "--strength") {
        why = "its first line is not a shard's record (# ondrel-map VERSION shard K/N of --current "
              "RANGE --strength RANGE [--seed S --repeats K])";
        return false;
    }
    if (!read_record_seeds(words, seeds, why))
        return false;
    if (!read_axis("--current", words[7], current, why) || !read_axis("--strength", words[9], strength, why)) {
        why = "its record's grid is bad: " + why;
        return false;
    }
    const size_t slash = words[4].find('/');
    std::string reason;
    // N is read before K because it is K's upper limit: "3/4" sets shards to 4 and then accepts 3,
    // while "5/4" is refused.
    if (slash == std::string::npos || !parse_count(words[4].substr(slash + 1).c_str(), MAX_POINTS, shards, reason) ||
        !parse_count(words[4].substr(0, slash).c_str(), shards, shard, reason)) {
        why = "its record's shard '" + words[4] + "' is not K/N with K from 1 to N";
        return false;
    }
    return true;
}

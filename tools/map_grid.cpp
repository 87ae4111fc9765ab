// The map's grid: its axes read from FROM:TO:STEP.
#include "tools/map_grid.h"

#include <cmath>
#include <cstdlib>

namespace {

// Reads a finite number for a range; false with the reason.
bool range_number(const std::string& option, const std::string& part, const char* name, double& out,
                  std::string& why)
{
    float check = 0.0f;
    if (!parse_finite_float(part.c_str(), check, why)) {
        why = option + ": " + name + " " + why;
        return false;
    }
    // Parsed again as a double, because check is only a 32-bit test. With a float step, 0:1:0.1
    // would divide to about 9.99999985 and lose its last value, 1.
    out = strtod(part.c_str(), nullptr);
    return true;
}

// Fills the axis with FROM, FROM + STEP, ... up to TO; false with the reason.
bool fill_axis(const std::string& option, const std::string& range, const std::string& step_text,
               double from, double to, double step, Axis& axis, std::string& why)
{
    if (!(step > 0.0)) {
        why = option + ": the step " + step_text + " is not above 0";
        return false;
    }
    if (to < from) {
        why = option + ": the range " + range + " is reversed (TO is below FROM)";
        return false;
    }
    // A step a little short of landing on TO still reaches it.
    const double count = std::floor((to - from) / step + 1e-9) + 1.0;
    // Compared as a double before the cast to long, so a tiny step with a huge count is refused
    // rather than overflowing.
    if (count > (double)MAX_POINTS) {
        why = option + ": " + range + " has more than " + std::to_string(MAX_POINTS) + " values";
        return false;
    }
    // Each value is computed from k, not by adding to the last, so rounding errors do not pile up.
    // 0:60:2 runs k from 0 to 30, 31 values.
    for (long k = 0; k < (long)count; ++k) {
        const float value = (float)(from + (double)k * step);
        // The values must strictly rise, as the merge finds a row's place on an axis by binary
        // search. 16777216:16777218:1 fails at k = 1, since 16777217 rounds to 16777216.
        if (!axis.values.empty() && !(value > axis.values.back())) {
            why = option + ": the step " + step_text + " is too small: two values of " + range +
                  " are the same 32-bit float (" + float_text(value) + ")";
            return false;
        }
        axis.values.push_back(value);
    }
    return true;
}

}  // namespace

bool read_axis(const std::string& option, const std::string& text, Axis& axis, std::string& why)
{
    // text may be axis.text itself, as when read_map_arguments fills in a default, so only the
    // values are cleared.
    axis.text = text;
    axis.values.clear();
    const size_t first = text.find(':');
    double from = 0.0, to = 0.0, step = 0.0;
    if (first == std::string::npos) {
        if (!range_number(option, text, "the value", from, why))
            return false;
        axis.values.push_back((float)from);
        return true;
    }
    const size_t second = text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos) {
        why = option + ": '" + text + "' is not FROM:TO:STEP";
        return false;
    }
    const std::string step_text = text.substr(second + 1);
    return range_number(option, text.substr(0, first), "FROM", from, why) &&
           range_number(option, text.substr(first + 1, second - first - 1), "TO", to, why) &&
           range_number(option, step_text, "STEP", step, why) &&
           fill_axis(option, text, step_text, from, to, step, axis, why);
}

MapPoint grid_point(const std::vector<float>& currents, const std::vector<float>& strengths,
                    const MapSeeds& seeds, long p)
{
    // With 3 strengths, 2 repeats and p = 11, point is 5: current index 1, strength index 2,
    // second seed. read_rows computes the inverse, (1 * 3 + 2) * 2 + 1 = 11, so the two must
    // change together. No strengths or zero repeats would divide by zero.
    const size_t point = (size_t)(p / seeds.repeats);
    return {currents[point / strengths.size()], strengths[point % strengths.size()],
            seeds.seed + (uint32_t)(p % seeds.repeats)};
}

bool grid_fits(size_t currents, size_t strengths, std::string& why, long repeats)
{
    // Multiplied as doubles so that huge counts cannot overflow before the comparison.
    if ((double)currents * (double)strengths <= (double)MAX_POINTS &&
        (double)currents * (double)strengths * (double)repeats <= (double)MAX_POINTS)
        return true;
    // Seeds are named only when the points alone would fit, as for 1000 by 1000 with 11 repeats.
    why = repeats > 1 && (double)currents * (double)strengths <= (double)MAX_POINTS
              ? "the grid has more than " + std::to_string(MAX_POINTS) + " points and seeds"
              : "the grid has more than " + std::to_string(MAX_POINTS) + " points";
    return false;
}

bool grid_fits(const Axis& current, const Axis& strength, std::string& why)
{
    return grid_fits(current.values.size(), strength.values.size(), why);
}

bool seeds_fit(const MapSeeds& seeds, std::string& why)
{
    // Summed in 64 bits, since a 32-bit sum could wrap round and pass. Seed 5 with 3 repeats ends
    // at 7, hence the - 1.
    if ((uint64_t)seeds.seed + (uint64_t)seeds.repeats - 1 <= (uint64_t)MAX_SEED)
        return true;
    why = "--repeats: " + std::to_string(seeds.repeats) + " seeds from " + std::to_string(seeds.seed) +
          " go beyond the largest seed, " + std::to_string(MAX_SEED);
    return false;
}

// Reading shards for a merge: every file, line and field checked before
// anything is written.
#include "tools/map_parts.h"

namespace {

// What a file's first lines say: a shard's record, if it has one, and where
// its rows begin.
struct FileHead {
    bool has_record = false;
    long shard = 1, shards = 1;
    Axis current, strength;
    MapSeeds seeds;
    bool seeded_header = false;  // its header has the seed column
    size_t rows_start = 0;
    long first_row_line = 2;
};

// The next line of text from pos, without its newline; false at the end or,
// with the reason, for a line with no newline.
bool next_line(const std::string& text, size_t& pos, std::string& line, bool& cut)
{
    cut = false;
    if (pos >= text.size())
        return false;
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
        cut = true;
        return false;
    }
    line = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

// True when the line holds no NUL byte; else false with the place, so that
// no reader stops at one and no message is cut short by it.
bool free_of_nul(const std::string& line, const std::string& at, std::string& why)
{
    const size_t nul = line.find('\0');
    if (nul == std::string::npos)
        return true;
    why = at + " holds a NUL byte (byte " + std::to_string(nul + 1) + " of the line)";
    return false;
}

// Reads the record (if any) and the header of a file; false with the reason.
bool read_head(const ShardText& file, FileHead& head, std::string& why)
{
    if (file.text.empty()) {
        why = file.name + " is empty, not a map";
        return false;
    }
    size_t pos = 0;
    std::string line;
    bool cut = false;
    if (!next_line(file.text, pos, line, cut)) {
        why = file.name + " line 1 is cut short (no end of line)";
        return false;
    }
    if (!free_of_nul(line, file.name + " line 1", why))
        return false;
    if (line.rfind("# ", 0) == 0) {
        head.has_record = true;
        if (!read_shard_record(line, head.shard, head.shards, head.current, head.strength, head.seeds,
                               why)) {
            why = file.name + ": " + why;
            return false;
        }
        if (!next_line(file.text, pos, line, cut)) {
            why = file.name + (cut ? " line 2 is cut short (no end of line)" : " has no header after its record");
            return false;
        }
        if (!free_of_nul(line, file.name + " line 2", why))
            return false;
        head.first_row_line = 3;
    }
    head.seeded_header = line + "\n" == SEEDED_MAP_HEADER;
    if (line + "\n" != MAP_HEADER && !head.seeded_header) {
        why = file.name + " is not a map of the tool's columns: its " + (head.has_record ? "second" : "first") +
              " line is not the map's header";
        return false;
    }
    head.rows_start = pos;
    return true;
}

// "--current A --strength B" for messages.
std::string grid_text(const Axis& current, const Axis& strength)
{
    return "--current " + current.text + " --strength " + strength.text;
}

// "--seed S --repeats K" for messages, or "no seeds".
std::string seeds_text(const MapSeeds& s)
{
    return s.seeded ? "--seed " + std::to_string(s.seed) + " --repeats " + std::to_string(s.repeats)
                    : "no seeds";
}

// Settles the seeds as the grid: the command line's, else the first
// record's; a file's record and header must agree with them.
bool settle_seeds(const MapRequest& request, const std::vector<ShardText>& files,
                  const std::vector<FileHead>& heads, const FileHead* first, Merged& merged,
                  std::string& why)
{
    merged.seeds = request.seeds.seeded || !first ? request.seeds : first->seeds;
    for (size_t f = 0; f < heads.size(); ++f) {
        const FileHead& h = heads[f];
        const MapSeeds& s = h.seeds;
        const MapSeeds& m = merged.seeds;
        if (h.has_record && (s.seeded != m.seeded || s.seed != m.seed || s.repeats != m.repeats))
            why = files[f].name + " is a shard of the seeds " + seeds_text(s) + ", not of " + seeds_text(m);
        else if (h.seeded_header != m.seeded)
            why = files[f].name + (h.seeded_header ? " has a seed column, and the map no seeds: give "
                                                     "its --seed and --repeats"
                                                   : " has no seed column, and the map has seeds");
        if (!why.empty())
            return false;
    }
    return true;
}

// Settles the grid: the command line's where it gives one, else the first
// record's, else the default; every record must agree with it.
bool settle_grid(const MapRequest& request, const std::vector<ShardText>& files,
                 const std::vector<FileHead>& heads, Merged& merged, std::string& why)
{
    const FileHead* first = nullptr;
    for (const FileHead& h : heads)
        if (h.has_record && !first)
            first = &h;
    merged.current = request.current_given || !first ? request.current : first->current;
    merged.strength = request.strength_given || !first ? request.strength : first->strength;
    for (size_t f = 0; f < heads.size(); ++f) {
        const FileHead& h = heads[f];
        if (h.has_record && (h.current.values != merged.current.values ||
                             h.strength.values != merged.strength.values)) {
            why = files[f].name + " is a shard of the grid " + grid_text(h.current, h.strength) +
                  ", not of " + grid_text(merged.current, merged.strength);
            return false;
        }
    }
    return settle_seeds(request, files, heads, first, merged, why);
}

// The index of value on an axis, or -1 if it is not one of its values.
long axis_index(const std::vector<float>& values, float value)
{
    size_t low = 0, high = values.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (values[mid] < value)
            low = mid + 1;
        else
            high = mid;
    }
    return low < values.size() && values[low] == value ? (long)low : -1;
}

// Where each point was first seen: file and line.
using Seen = std::vector<std::pair<int, long>>;

// Reads the rows of one file into the merge; false with the file, line and reason.
bool read_rows(const std::vector<ShardText>& files, size_t f, const FileHead& head, Merged& m,
               Seen& seen, std::string& why)
{
    const std::string& text = files[f].text;
    const size_t strengths = m.strength.values.size();
    size_t pos = head.rows_start;
    std::string line;
    bool cut = false;
    long number = head.first_row_line;
    for (; next_line(text, pos, line, cut); ++number) {
        const std::string at = files[f].name + " line " + std::to_string(number);
        MapPoint row;
        PointResult r;
        if (!free_of_nul(line, at, why))
            return false;
        if (!read_point_row(line, m.seeds.seeded, row, r, why)) {
            why = at + ": " + why;
            return false;
        }
        const float current = row.input_current, strength = row.syn_strength;
        const long ci = axis_index(m.current.values, current), si = axis_index(m.strength.values, strength);
        const std::string point = "the point at current " + float_text(current) + " strength " +
                                  float_text(strength) +
                                  (m.seeds.seeded ? " seed " + std::to_string(row.seed) : "");
        if (ci < 0 || si < 0) {
            why = at + ": " + point + " is not on the grid " + grid_text(m.current, m.strength);
            return false;
        }
        const long repeat = (long)row.seed - (long)m.seeds.seed;
        if (repeat < 0 || repeat >= m.seeds.repeats) {
            why = at + ": " + point + " is not one of the seeds " + seeds_text(m.seeds);
            return false;
        }
        const long p = (ci * (long)strengths + si) * m.seeds.repeats + repeat;
        if (head.has_record && p % head.shards != head.shard - 1) {
            why = at + ": " + point + " is not one of shard " + std::to_string(head.shard) + "/" +
                  std::to_string(head.shards);
            return false;
        }
        if (seen[(size_t)p].first >= 0) {
            why = point + " is in " + files[(size_t)seen[(size_t)p].first].name + " (line " +
                  std::to_string(seen[(size_t)p].second) + ") and again in " + at;
            return false;
        }
        seen[(size_t)p] = {(int)f, number};
        m.rows[(size_t)p] = line + "\n";
        m.results[(size_t)p] = r;
    }
    if (cut) {
        why = files[f].name + " line " + std::to_string(number) + " is cut short (no end of line)";
        return false;
    }
    return true;
}

// Checks that no point of the grid is missing; false with the count and the first.
bool check_complete(const Merged& m, const Seen& seen, std::string& why)
{
    long missing = 0, first = -1;
    for (size_t p = 0; p < seen.size(); ++p)
        if (seen[p].first < 0 && missing++ == 0)
            first = (long)p;
    if (missing == 0)
        return true;
    const MapPoint at = grid_point(m.current.values, m.strength.values, m.seeds, first);
    why = std::to_string(missing) + " of the " + std::to_string(seen.size()) + " points of the grid " +
          grid_text(m.current, m.strength) + (m.seeds.seeded ? " " + seeds_text(m.seeds) : "") +
          " are missing, the first at current " + float_text(at.input_current) + " strength " +
          float_text(at.syn_strength) + (m.seeds.seeded ? " seed " + std::to_string(at.seed) : "");
    return false;
}

}  // namespace

bool merge_shards(const MapRequest& request, const std::vector<ShardText>& files, Merged& merged,
                  std::string& why)
{
    std::vector<FileHead> heads(files.size());
    for (size_t f = 0; f < files.size(); ++f)
        if (!read_head(files[f], heads[f], why))
            return false;
    if (!settle_grid(request, files, heads, merged, why))
        return false;
    if (!grid_fits(merged.current.values.size(), merged.strength.values.size(), why,
                   merged.seeds.repeats))
        return false;
    const size_t total =
        merged.current.values.size() * merged.strength.values.size() * (size_t)merged.seeds.repeats;
    merged.rows.assign(total, std::string());
    merged.results.assign(total, PointResult());
    Seen seen(total, {-1, 0});
    for (size_t f = 0; f < files.size(); ++f)
        if (!read_rows(files, f, heads[f], merged, seen, why))
            return false;
    return check_complete(merged, seen, why);
}

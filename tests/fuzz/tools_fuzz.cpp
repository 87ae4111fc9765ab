// A libFuzzer target for what the tools read from outside: the command lines
// of all three tools and the files a merge reads. Whatever the input, the
// readers must not crash or hang, and every refusal must come with a reason.
//
// The input's first byte chooses the reader; the rest is split at NUL bytes
// into the command line's words, or at \x01 bytes into the merge's files
// (at most eight, of a grid of at most 100000 points, so that one input
// stays quick).
#include "tools/map_parts.h"
#include "tools/run_args.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Splits text at separator, at most most pieces (the last keeps the rest).
std::vector<std::string> pieces(const std::string& text, char separator, size_t most)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < most) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos)
            break;
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

// Stops the process if a refusal came without a reason.
void require_reason(bool refused, const std::string& why)
{
    if (refused && why.empty())
        abort();
}

// Reads a command line with one of the tools' readers.
void read_command_line(int tool, const std::string& text)
{
    std::vector<std::string> words = pieces(text, '\0', 64);
    words.insert(words.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const int argc = (int)words.size();
    std::string why;
    Reading reading;
    if (tool == 0) {
        SweepsRequest r;
        reading = read_sweeps_arguments(argc, argv.data(), r, why);
    } else if (tool == 1) {
        AccuracyRequest r;
        reading = read_accuracy_arguments(argc, argv.data(), r, why);
    } else {
        MapRequest r;
        reading = read_map_arguments(argc, argv.data(), r, why);
    }
    require_reason(reading == Reading::BAD, why);
}

// The points of the grid a file's record names, 0 if it names none.
double recorded_points(const std::string& text)
{
    long shard = 0, shards = 0;
    Axis current, strength;
    MapSeeds seeds;
    std::string why;
    const std::string first = text.substr(0, text.find('\n'));
    if (!read_shard_record(first, shard, shards, current, strength, seeds, why))
        return 0.0;
    return (double)current.values.size() * (double)strength.values.size() * (double)seeds.repeats;
}

// Merges the files on the default grid, or the grid their records name.
void merge(const std::string& text)
{
    std::vector<ShardText> files;
    for (const std::string& piece : pieces(text, '\x01', 8)) {
        if (recorded_points(piece) > 100000.0)
            return;
        files.push_back({"shard" + std::to_string(files.size()), piece});
    }
    MapRequest request;
    std::string why;
    if (read_axis("--current", request.current.text, request.current, why) &&
        read_axis("--strength", request.strength.text, request.strength, why)) {
        Merged merged;
        const bool ok = merge_shards(request, files, merged, why);
        require_reason(!ok, why);
        // A merge that succeeds holds every point once, each a row as the tool writes it.
        for (size_t p = 0; ok && p < merged.rows.size(); ++p)
            if (merged.rows[p].empty() || merged.rows[p].back() != '\n')
                abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int which = data[0] % 4;
    if (which == 3)
        merge(rest);
    else
        read_command_line(which, rest);
    return 0;
}

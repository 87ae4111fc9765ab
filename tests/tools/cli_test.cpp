// The command-line layer and the numbers as the tools write them: getopt_long
// read the same way for every tool, the reasons for what it refuses, and the
// shortest decimal of a setting.
#include "tools/cli.h"
#include "tools/map_parts.h"
#include "tools/run_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// argv for a command line; the strings live as long as the vector.
struct Argv {
    std::vector<std::string> words;
    std::vector<char*> pointers;
    explicit Argv(std::vector<std::string> w) : words(std::move(w))
    {
        words.insert(words.begin(), "tool");
        for (std::string& s : words)
            pointers.push_back(&s[0]);
        pointers.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
    char** argv() { return pointers.data(); }
};

Reading read_sweeps(std::vector<std::string> words, SweepsRequest& request, std::string& why)
{
    Argv a(std::move(words));
    return read_sweeps_arguments(a.argc(), a.argv(), request, why);
}

}  // namespace

// Every way of writing the same command line reads the same.
TEST(CommandLine, EveryWayOfWritingAnOptionReadsTheSame)
{
    const std::vector<std::vector<std::string>> spellings = {
        {"--current", "-2.5", "--spikes", "s.csv", "3", "ud"},
        {"--current=-2.5", "--spikes=s.csv", "3", "ud"},
        {"3", "--cur=-2.5", "ud", "--spi", "s.csv"},
        {"--spikes", "s.csv", "--current", "-2.5", "--", "3", "ud"},
    };
    for (const auto& words : spellings) {
        SweepsRequest r;
        std::string why;
        ASSERT_EQ(read_sweeps(words, r, why), Reading::RUN) << why;
        EXPECT_EQ(r.run.input_current, -2.5f);
        EXPECT_EQ(r.spikes_path, "s.csv");
        EXPECT_EQ(r.run.sweeps, 3);
        EXPECT_EQ(r.run.keys, "ud");
    }
    SweepsRequest r;
    std::string why;
    EXPECT_EQ(read_sweeps({"1", "--help", "--bogus"}, r, why), Reading::HELP);
    EXPECT_EQ(read_sweeps({"-h"}, r, why), Reading::HELP);
    EXPECT_EQ(read_sweeps({"--vers"}, r, why), Reading::VERSION);
    EXPECT_EQ(read_sweeps({"--bogus", "--help"}, r, why), Reading::BAD);
    EXPECT_EQ(why, "unknown option '--bogus'");
    // A value that looks like an option is still the option's value.
    EXPECT_EQ(read_sweeps({"--spikes", "--tsv"}, r, why), Reading::RUN);
    EXPECT_EQ(r.spikes_path, "--tsv");
    EXPECT_EQ(read_sweeps({"--spikes", "-"}, r, why), Reading::RUN);
    EXPECT_EQ(r.spikes_path, "-");
}

// Reading again starts afresh: nothing of the last command line is left.
TEST(CommandLine, EachReadingStartsAfresh)
{
    for (int i = 0; i < 3; ++i) {
        SweepsRequest r;
        std::string why;
        EXPECT_EQ(read_sweeps({"--tsv", "2"}, r, why), Reading::RUN) << why;
        EXPECT_TRUE(r.tsv);
        EXPECT_EQ(r.run.sweeps, 2);
        EXPECT_EQ(read_sweeps({"--current"}, r, why), Reading::BAD);
        EXPECT_EQ(why, "--current needs a value");
    }
}

// The shortest decimal that reads back as the same float: fixed-point where
// twelve decimals do, else the shortest exponent form (1e-13, not
// 9.99999983e-14).
TEST(FloatText, ShortestDecimalThatReadsBack)
{
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {28.0f, "28"},   {0.1f, "0.1"},        {28.5f, "28.5"},      {-2.5f, "-2.5"},
        {0.0f, "0"},     {1e-12f, "0.000000000001"},    {1e-13f, "1e-13"},    {3e-20f, "3e-20"},
        {1e-6f, "0.000001"}, {1.5e30f, "1499999947013335603900709863424"}, {16777216.0f, "16777216"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(float_text(c.value), c.text);
    // Every text reads back as its float, on both sides of a few values.
    for (const float v : {1e-12f, 0.1f, 28.5f, 60.0f, 1e-30f, 3.4e38f})
        for (const float w : {std::nextafter(v, 0.0f), v, std::nextafter(v, INFINITY)})
            EXPECT_EQ(strtof(float_text(w).c_str(), nullptr), w) << float_text(w);
}

namespace {

// The shortest decimal as the format says it, searched with printf: the
// fewest decimals (up to twelve) that read back, else the fewest significant
// digits of %g.
std::string shortest_by_search(float value)
{
    char text[64];
    for (int decimals = 0; decimals <= 12; ++decimals) {
        snprintf(text, sizeof text, "%.*f", decimals, (double)value);
        if (strtof(text, nullptr) == value)
            return text;
    }
    for (int digits = 1; digits <= 9; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, (double)value);
        if (strtof(text, nullptr) == value)
            return text;
    }
    return "none";
}

}  // namespace

// float_text (std::to_chars) against the search over a spread of every
// float's bit patterns, both signs, and both sides of the powers of ten and
// of the last fixed-point place.
TEST(FloatText, ToCharsGivesWhatTheSearchFinds)
{
    std::vector<float> values;
    for (uint64_t bits = 0; bits < 0x7f800000u; bits += 7919) {
        float v;
        const uint32_t b = (uint32_t)bits;
        memcpy(&v, &b, sizeof v);
        values.push_back(v);
    }
    for (int k = -45; k <= 38; ++k) {
        const float p = strtof(("1e" + std::to_string(k)).c_str(), nullptr);
        for (const float v : {p, 1.5f * p, 9.999999f * p})
            values.insert(values.end(), {std::nextafter(v, 0.0f), v, std::nextafter(v, INFINITY)});
    }
    size_t differ = 0;
    for (const float v : values)
        for (const float signed_v : {v, -v})
            if (float_text(signed_v) != shortest_by_search(signed_v) && ++differ < 10)
                ADD_FAILURE() << float_text(signed_v) << " against " << shortest_by_search(signed_v);
    EXPECT_EQ(differ, 0u) << "of " << 2 * values.size();
}

// A map's grid read from its options: the defaults where none is given.
TEST(CommandLine, MapGridAndDefaults)
{
    Argv a({"--strength", "30", "--no-heat-map"});
    MapRequest r;
    std::string why;
    ASSERT_EQ(read_map_arguments(a.argc(), a.argv(), r, why), Reading::RUN) << why;
    EXPECT_EQ(r.current.values.size(), 31u);
    EXPECT_EQ(r.current.values.back(), 60.0f);
    EXPECT_EQ(r.strength.values, std::vector<float>{30.0f});
    EXPECT_EQ(r.output, "map.tsv");
    EXPECT_TRUE(r.heat_map.empty());

    Argv b({"-o", "x.tsv", "--shard=2/3"});
    MapRequest s;
    ASSERT_EQ(read_map_arguments(b.argc(), b.argv(), s, why), Reading::RUN) << why;
    EXPECT_EQ(s.output, "x.tsv");
    EXPECT_EQ(s.shard, 2);
    EXPECT_EQ(s.shards, 3);
    EXPECT_TRUE(s.heat_map.empty()) << "a shard draws no heat map";
    Argv c({"-o", "maps/a.tsv"});
    MapRequest t;
    ASSERT_EQ(read_map_arguments(c.argc(), c.argv(), t, why), Reading::RUN) << why;
    EXPECT_EQ(t.heat_map, "maps/a.png");
}

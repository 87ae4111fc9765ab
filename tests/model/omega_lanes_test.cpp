// Tests of the batched forms of the C library's logf and of wright_omega_guess
// (numerics/omega_lanes.h): the very bits of logf for every positive finite
// float and the special arguments, and those of omega's guess on both sides of
// its branch points, four lanes at a time, each lane's neighbours different.
#include "numerics/omega_lanes.h"

#include "model/fast/event_batch.h"
#include "numerics/omega.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if ONDREL_AVX2_BATCHES

namespace {

const float INF = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Every positive finite float in optimised builds; in the unoptimised and
// sanitized trees, where the 2^31 arguments take minutes, every 61st (with
// all the special arguments and branch points below still taken).
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
const uint32_t FLOAT_STRIDE = 1;
#else
const uint32_t FLOAT_STRIDE = 61;
#endif

float from_bits(uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The same float, or both NaNs.
bool same_float(float a, float b)
{
    return float_bits(a) == float_bits(b) || (std::isnan(a) && std::isnan(b));
}

// f(x) of four floats, through the lanes.
__attribute__((target("avx2"))) void four_lanes(__m256d (*f)(__m256d), const float x[4],
                                                float out[4])
{
    alignas(32) double value[4];
    _mm256_store_pd(value, f(_mm256_set_pd(x[3], x[2], x[1], x[0])));
    for (int k = 0; k < 4; ++k)
        out[k] = (float)value[k];
}
__attribute__((target("avx2"))) __m256d logf_lanes(__m256d x) { return logf_four(x); }
__attribute__((target("avx2"))) __m256d omega_lanes(__m256d x)
{
    return wright_omega_guess_four(x);
}

// Counts the arguments whose lanes differ from the scalar function (the first
// few reported), four at a time in the order given.
int mismatches_of(__m256d (*lanes)(__m256d), float (*scalar)(float), const std::vector<float>& xs)
{
    int mismatches = 0;
    for (size_t i = 0; i < xs.size(); i += 4) {
        float x[4], got[4];
        for (size_t k = 0; k < 4; ++k)
            x[k] = xs[i + k < xs.size() ? i + k : i];
        four_lanes(lanes, x, got);
        for (int k = 0; k < 4; ++k)
            if (!same_float(got[k], scalar(x[k])) && ++mismatches <= 5)
                ADD_FAILURE() << "x = " << std::hexfloat << x[k] << ": lanes " << got[k]
                              << ", scalar " << scalar(x[k]);
    }
    return mismatches;
}

float library_logf(float x) { return logf(x); }
float scalar_omega(float x)
{
    float w = -99.0f;
    wright_omega_guess(x, w);
    return w;
}

// x and its neighbours below and above, two each.
void add_both_sides(std::vector<float>& xs, float x)
{
    xs.insert(xs.end(), {float_below(float_below(x)), float_below(x), x, float_above(x),
                         float_above(float_above(x))});
}

class LogfLanes : public testing::Test {
protected:
    void SetUp() override
    {
        if (!cpu_has_avx2())
            GTEST_SKIP() << "this machine has no AVX2: the lanes are not used here";
    }
};
using OmegaLanes = LogfLanes;

TEST_F(LogfLanes, SpecialArgumentsAndRangeEnds)
{
    std::vector<float> xs = {0.0f, -0.0f, -1.0f, -FLT_MIN, -FLT_TRUE_MIN, -INF, INF, NaN, -NaN,
                             FLT_TRUE_MIN, 2.0f * FLT_TRUE_MIN, 0.7f, 1.4f, 2.0f, 0.5f};
    for (float x : {1.0f, FLT_MIN, FLT_MAX / 2.0f, from_bits(0x3f330000), from_bits(0x3f7b0000),
                    from_bits(0x3f830000), (float)M_E})
        add_both_sides(xs, x);
    xs.push_back(FLT_MAX);
    xs.push_back(float_below(FLT_MAX));
    EXPECT_EQ(mismatches_of(logf_lanes, library_logf, xs), 0);
    // Each special argument in every lane, beside ordinary ones.
    for (float special : {0.0f, -1.0f, INF, NaN, FLT_TRUE_MIN, 1.0f}) {
        for (int lane = 0; lane < 4; ++lane) {
            std::vector<float> four = {3.0f, 0.25f, 7e30f, 1e-30f};
            four[(size_t)lane] = special;
            EXPECT_EQ(mismatches_of(logf_lanes, library_logf, four), 0) << "lane " << lane;
        }
    }
}

TEST_F(LogfLanes, EveryPositiveFloat)
{
    // The four lanes take floats a quarter of the range apart, so that their
    // table entries and exponents differ; the last one taken is infinity.
    const uint32_t quarter = 0x7f800000u / 4;
    int mismatches = 0;
    uint64_t checked = 0;
    for (uint32_t bits = 1; bits <= quarter; bits += FLOAT_STRIDE) {
        float x[4], got[4];
        for (uint32_t k = 0; k < 4; ++k)
            x[k] = from_bits(bits + k * quarter);
        four_lanes(logf_lanes, x, got);
        for (int k = 0; k < 4; ++k) {
            if (float_bits(got[k]) != float_bits(logf(x[k])) && ++mismatches <= 5)
                ADD_FAILURE() << "x = " << std::hexfloat << x[k] << ": lanes " << got[k]
                              << ", logf " << logf(x[k]);
        }
        checked += 4;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GE(checked, (uint64_t)0x7f800000u / FLOAT_STRIDE);
}

TEST_F(OmegaLanes, BranchPointsFromBothSidesAndAcrossTheRange)
{
    std::vector<float> xs = {-INF, INF, NaN, 0.0f, -0.0f, FLT_MAX, -FLT_MAX, 1e30f, -1e30f};
    for (float x : {-3.0f, 4.0f, 1.0f, 5.0f, FLT_MIN})
        add_both_sides(xs, x);
    for (float x = -100.0f; x < 1e7f; x = x < 0.0f ? x * 0.97f + 0.001f : x * 1.03f + 0.001f)
        xs.push_back(x);
    EXPECT_EQ(mismatches_of(omega_lanes, scalar_omega, xs), 0);
}

}  // namespace

#endif  // ONDREL_AVX2_BATCHES

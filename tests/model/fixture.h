// fixture.h - small helpers shared by the model tests: records with the
// network's parameters, float neighbours, seeded model generators, a
// generator for scans, and a quick hash of all records for comparing sweeps
// at every step.
#pragma once

#include "model/fnv.h"
#include "model/generator.h"
#include "model/neuron.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// A resting record with the network's parameters, so hand-made cases match a real run.
inline Neuron network_neuron(bool inhibitory = false)
{
    Neuron n;
    std::memset(&n, 0, sizeof n);
    n.decay_rate = 0.5f;
    n.adapt_rate = 0.1f;
    n.adapt_gain = -0.5f;
    n.threshold = 100.0f;
    n.reset_potential = -40.0f;
    n.adapt_ceiling = 192.0f;
    n.adapt_restart = -122.0f;
    n.adapt_jump = inhibitory ? 6.0f : 10.0f;
    n.syn_decay = 2.0f;
    n.noise_countdown = 50.0f;
    return n;
}

// The next float above x.
inline float float_above(float x) { return std::nextafter(x, std::numeric_limits<float>::infinity()); }

// The next float below x.
inline float float_below(float x) { return std::nextafter(x, -std::numeric_limits<float>::infinity()); }

// Bit pattern of a float, so that values (NaNs and signed zeros too) compare exactly.
inline uint32_t float_bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// A small generator of our own for the scans, so they draw nothing from the
// model's sequence.
struct Lcg {
    uint64_t state;
    // Uniform in [lo, hi).
    double uniform(double lo, double hi)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * (double)(state >> 11) / 9007199254740992.0;
    }
};

// Hash of every byte of all records, a 64-bit word at a time so that one at
// every step of a sweep stays quick.
inline uint64_t records_hash(const Network& net)
{
    static_assert(sizeof(Network) % 8 == 0, "the network is whole 64-bit words");
    uint64_t hash = FNV_OFFSET;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&net);
    for (size_t at = 0; at < sizeof(Network); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        hash = (hash ^ word) * 0x100000001b3ull;
    }
    return hash;
}

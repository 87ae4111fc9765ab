// fnv.h - the 64-bit FNV-1a hash that fingerprints a sweep.
//
// Two fingerprints use it: the spikes of a sweep in plotting order (each as
// its step, then its neuron index, both int32) and every field of all the
// records at the end of a sweep (network_state_hash). Each 32-bit value is
// folded low byte first, whatever the machine's byte order, so a hash is the
// same on every machine (on a little-endian one it is the hash of the bytes
// in memory order). Any change of one bit anywhere changes them, so two
// builds or two models can be compared on a whole sweep by two numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;  // the hash of nothing
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

// Folds a 32-bit value into the hash, low byte first.
inline uint64_t fnv_add(uint64_t hash, int32_t value)
{
    const uint32_t bits = (uint32_t)value;
    for (int b = 0; b < 4; ++b) {
        hash ^= (bits >> (8 * b)) & 0xffu;
        hash *= FNV_PRIME;
    }
    return hash;
}

// Folds `count` 32-bit words from memory (floats or integers), each as its
// value low byte first.
inline uint64_t fnv_add_words(uint64_t hash, const void* data, size_t count)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, bytes + 4 * i, sizeof word);
        hash = fnv_add(hash, (int32_t)word);
    }
    return hash;
}

// fnv.h - the 64-bit FNV-1a hash that fingerprints a sweep.
//
// Two fingerprints use it: the spikes of a sweep in plotting order (each as
// its step, then its neuron index, both int32 little-endian) and the bytes of
// all the records at the end of a sweep (network_state_hash). Any change of
// one bit anywhere changes them, so two builds or two models can be compared
// on a whole sweep by two numbers.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;  // the hash of nothing
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

// Folds bytes into the hash, in memory order.
inline uint64_t fnv_add_bytes(uint64_t hash, const void* data, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= FNV_PRIME;
    }
    return hash;
}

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

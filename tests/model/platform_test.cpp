// Tests of what the model asks of the machine it runs on: the fast events
// take the path this processor supports (the AVX2 batches on x86-64 with
// AVX2, one event at a time everywhere else), the state hash does not depend
// on the byte order, and float arithmetic is not contracted. The figures of
// whole sweeps (tests/model/sweep_test.cpp) hold the rest on every machine.
#include "model/fast/due_steps.h"
#include "model/fast/event_batch.h"
#include "model/fnv.h"
#include "model/neuron.h"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Whether this processor and its system run AVX2 code, read from CPUID and
// XGETBV here rather than through the compiler's check the dispatch uses:
// the processor has AVX and AVX2, and the system saves the XMM and YMM
// registers (OSXSAVE, XCR0 bits 1 and 2). False on every other machine.
bool processor_runs_avx2()
{
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u)
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return (b & bit_AVX2) != 0;
#else
    return false;
#endif
}

TEST(Platform, FastEventsTakeThePathTheProcessorSupports)
{
    const bool avx2 = processor_runs_avx2();
#if defined(__x86_64__)
    EXPECT_EQ(ONDREL_AVX2_BATCHES, 1) << "x86-64 builds the batches";
    EXPECT_EQ(avx2, __builtin_cpu_supports("avx2") != 0) << "the two looks at the processor differ";
#else
    EXPECT_EQ(ONDREL_AVX2_BATCHES, 0) << "only x86-64 builds the batches";
#endif
    EXPECT_EQ(cpu_has_avx2(), avx2);
    EXPECT_EQ(fast_events_here(), avx2 ? FastEvents::batched : FastEvents::single)
        << (avx2 ? "this processor has AVX2: the sweeps must run the batches"
                 : "this processor has no AVX2 (or is not x86-64): the sweeps must run one "
                   "event at a time");
    std::printf("fast events here: %s\n", avx2 ? "in batches (x86-64 with AVX2)" : "one at a time");
}

// The FNV-1a hash of bytes in the order given.
uint64_t fnv_of_bytes(const std::vector<unsigned char>& bytes)
{
    uint64_t hash = FNV_OFFSET;
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= FNV_PRIME;
    }
    return hash;
}

// Puts a 32-bit value at a byte offset of a little-endian image of memory.
void put_little_endian(std::vector<unsigned char>& image, size_t offset, uint32_t value)
{
    for (size_t b = 0; b < 4; ++b)
        image[offset + b] = (unsigned char)(value >> (8 * b));
}

// Records whose fields have four different bytes each, so that a fold in
// memory order (on a big-endian machine) or one high byte first (on any)
// gives another hash: the hash must be that of the records' little-endian
// image, whatever the machine holds them as.
TEST(Platform, StateHashFoldsEveryFieldLowByteFirst)
{
    static Network net;
    std::memset(&net, 0, sizeof net);
    std::vector<unsigned char> image(sizeof net, 0);
    const uint32_t potential_bits = 0x3f8a0b0cu;  // 1.0783...f
    std::memcpy(&net[0].potential, &potential_bits, sizeof potential_bits);
    put_little_endian(image, offsetof(Neuron, potential), potential_bits);
    net[0].targets[0] = 0x01020304;
    put_little_endian(image, offsetof(Neuron, targets), 0x01020304u);
    net[NEURON_COUNT - 1].spike_count = (int32_t)0x80c0e0f0u;
    put_little_endian(image, (NEURON_COUNT - 1) * sizeof(Neuron) + offsetof(Neuron, spike_count),
                      0x80c0e0f0u);

    EXPECT_EQ(network_state_hash(net), fnv_of_bytes(image));
    EXPECT_EQ(network_state_hash(net), 0x17fd590c92731bc3ull);
}

// a * b + c with a * b = 1 - 2^-2k exactly: rounded on its own the product is
// 1 and the sum 0; fused into one rounding (an FMA) the sum is -2^-2k. The
// operands are volatile, so the compiler cannot fold them.
TEST(Platform, MultiplyAndAddRoundTwice)
{
    volatile double a = 1.0 + 0x1p-30, b = 1.0 - 0x1p-30, c = -1.0;
    EXPECT_EQ(a * b + c, 0.0) << "the build contracts double arithmetic";
    volatile float x = 1.0f + 0x1p-13f, y = 1.0f - 0x1p-13f, z = -1.0f;
    EXPECT_EQ(x * y + z, 0.0f) << "the build contracts float arithmetic";
    volatile float p = 3.0f, q = 1.0f / 3.0f;
    EXPECT_EQ((double)(p * q), 1.0) << "float products are not rounded to float";
}

}  // namespace

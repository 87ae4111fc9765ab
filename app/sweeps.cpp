// ondrel-sweeps: runs the program's sweeps without a window and prints what
// each one did.
//
//   ondrel-sweeps [--current X] [--strength Y] [--model fast|plain] [N [KEYS]]
//
// Builds the network exactly as the program does and runs N sweeps (default
// 1). The options set the two run settings of the first sweep (otherwise the
// program's 28 and 30), for measuring far from the defaults without thousands
// of key presses; without them the output is the program's. KEYS holds one character per wait between sweeps, naming the key held
// when that wait ends: 'u', 'd', 'l', 'r' for Up, Down, Left, Right, '.' for
// any other key. Missing characters count as '.'. Each sweep prints one line:
// its settings, the 32-bit sums of the event and spike counters, the panel's
// two means, a 64-bit FNV-1a hash of its spikes in plotting order (each
// spike as the step, then the neuron index, both int32 little-endian), and
// the FNV-1a hash of every byte of all records at the end of the sweep. With
// --model plain the sweeps run the model's plain definition instead of the
// fast step loop; the lines must not differ.
#include "model/neuron.h"
#include "model/sweep.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
static const uint64_t FNV_PRIME = 0x100000001b3ull;

// Folds a 32-bit value into the hash, low byte first.
static uint64_t fnv_add(uint64_t hash, int32_t value)
{
    const uint32_t bits = (uint32_t)value;
    for (int b = 0; b < 4; ++b) {
        hash ^= (bits >> (8 * b)) & 0xffu;
        hash *= FNV_PRIME;
    }
    return hash;
}

// The keys a KEYS argument may name: the four arrows and any other key.
static const char KEY_LETTERS[] = "udlr.";

// Applies the key held when a wait ends to the two settings.
static void apply_key(char key, float& input_current, float& syn_strength)
{
    switch (key) {
    case 'u': input_current += 0.5f; break;
    case 'd': input_current -= 0.5f; break;
    case 'l': syn_strength -= 0.5f; break;
    case 'r': syn_strength += 0.5f; break;
    default: break;
    }
}

// Prints how the tool is called.
static int usage()
{
    fprintf(stderr, "usage: ondrel-sweeps [--current X] [--strength Y] [--model fast|plain] [N [KEYS]]\n"
                    "  --current X   input current of the first sweep (default 28)\n"
                    "  --strength Y  synaptic strength of the first sweep (default 30)\n"
                    "  --model M     fast (the program's step loop, default) or plain\n"
                    "                (the model's plain definition)\n"
                    "  N             number of sweeps, 1 or more (default 1)\n"
                    "  KEYS          one of u d l r . per wait between sweeps\n");
    return 2;
}

// Reads a whole argument as a finite float; false if it is not one.
static bool parse_setting(const char* text, float& out)
{
    char* end = nullptr;
    const float value = strtof(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

int main(int argc, char** argv)
{
    float input_current = 28.0f;
    float syn_strength = 30.0f;
    bool plain = false;
    // Options first, then the positional arguments as before.
    while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
        if (argc < 3)
            return usage();
        if (strcmp(argv[1], "--current") == 0) {
            if (!parse_setting(argv[2], input_current))
                return usage();
        } else if (strcmp(argv[1], "--strength") == 0) {
            if (!parse_setting(argv[2], syn_strength))
                return usage();
        } else if (strcmp(argv[1], "--model") == 0) {
            if (strcmp(argv[2], "plain") == 0)
                plain = true;
            else if (strcmp(argv[2], "fast") == 0)
                plain = false;
            else
                return usage();
        } else {
            return usage();
        }
        argc -= 2;
        argv += 2;
    }
    if (argc > 3)
        return usage();
    long sweeps = 1;
    if (argc > 1) {
        char* end = nullptr;
        sweeps = strtol(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || sweeps < 1 || sweeps > 1000000)
            return usage();
    }
    const char* keys = argc > 2 ? argv[2] : "";
    if (keys[strspn(keys, KEY_LETTERS)] != '\0')
        return usage();
    const size_t key_count = strlen(keys);

    static Network network;
    clear_records(network);
    seed_generator();
    build_network(network);

    for (long s = 0; s < sweeps; ++s) {
        run_reset(network, input_current, syn_strength);
        uint64_t hash = FNV_OFFSET;
        const auto on_step = [](int32_t) {};
        const auto on_spike = [&](int32_t step, int index) {
            hash = fnv_add(fnv_add(hash, step), index);
        };
        if (plain)
            run_plain_sweep_steps(network, on_step, on_spike);
        else
            run_sweep_steps(network, on_step, on_spike);
        const int32_t events = total_events(network);
        const int32_t spikes = total_spikes(network);
        printf("sweep %ld current %.4f syn_str %.4f events %d spikes %d "
               "mean_events %d mean_spikes %d hash %016llx state %016llx\n",
               s + 1, (double)input_current, (double)syn_strength, (int)events, (int)spikes,
               (int)(events / NEURON_COUNT), (int)(spikes / NEURON_COUNT),
               (unsigned long long)hash,
               (unsigned long long)network_state_hash(network));
        if ((size_t)s < key_count)
            apply_key(keys[s], input_current, syn_strength);
    }
    return 0;
}

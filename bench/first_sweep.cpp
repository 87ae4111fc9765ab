// first_sweep - the steps of the first sweep of a run, for counting their
// instructions under valgrind (scripts/bench): the same count on any load.
//
//   first_sweep CURRENT STRENGTH plain|single|batched [steps|none]
//
// Starts a run as the program does, resets it at the settings and runs the
// sweep's steps by the given loop (the plain definition, or the fast loop with
// a quiet step's events one at a time or eight at a time); with `none` it stops
// before the steps, so that the difference of two counts is the steps' own.
// Prints the sweep's events.
#include "model/fast/event_batch.h"
#include "model/run.h"
#include "model/sweep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
Run run;
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr,
                     "usage: first_sweep CURRENT STRENGTH plain|single|batched [steps|none]\n");
        return 2;
    }
    const float input_current = std::strtof(argv[1], nullptr);
    const float syn_strength = std::strtof(argv[2], nullptr);
    const char* loop = argv[3];
    const bool steps = argc < 5 || std::strcmp(argv[4], "none") != 0;
    if (std::strcmp(loop, "batched") == 0 && !cpu_has_avx2()) {
        std::fprintf(stderr, "first_sweep: this machine has no AVX2\n");
        return 1;
    }
    start_run(run, input_current, syn_strength);
    Network& net = run.network;
    Generator& generator = run.random;
    run_reset(net, generator, run.input_current, run.syn_strength);
    if (steps) {
        if (std::strcmp(loop, "plain") == 0)
            run_plain_sweep_steps(net, generator, [](int32_t) {}, [](int32_t, int) {});
        else
            run_sweep_steps(net, generator, [](int32_t) {}, [](int32_t, int) {},
                            std::strcmp(loop, "single") == 0 ? FastEvents::single
                                                             : FastEvents::batched);
    }
    std::printf("%d\n", (int)total_events(net));
    return 0;
}

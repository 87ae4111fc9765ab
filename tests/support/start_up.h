// start_up.h - the program's start-up, replayed for tests and benchmarks.
//
// The program builds its network once, from the C library's generator as a
// fresh process has it: clear_records, seed_generator (srand(rand())), then
// build_network. Nothing in between draws a number. Replaying that from
// srand(1), the generator's state at process start, gives the very network and
// the very draws of a run of the program, whatever ran before in this process.
#pragma once

#include "model/neuron.h"

#include <cstdlib>

// Builds the network exactly as the program does at start-up.
inline void replay_start_up(Network& net)
{
    std::srand(1);
    clear_records(net);
    seed_generator();
    build_network(net);
}

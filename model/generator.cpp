// generator.cpp - seeding the model's random generator.
#include "model/generator.h"

#include <cstdlib>

void seed_random(Generator& g, unsigned seed)
{
    // A view with no state of its own: initstate_r would otherwise write the
    // old state's type word through it.
    random_data view = {};
    initstate_r(seed, reinterpret_cast<char*>(g.words), sizeof g.words, &view);
    g.front = (int32_t)(view.fptr - view.state);
    g.rear = (int32_t)(view.rptr - view.state);
}

Generator seeded_generator(unsigned seed)
{
    Generator g = {};
    seed_random(g, seed);
    return g;
}

Generator fresh_generator()
{
    // The library starts rand() in the state that seed 1 gives.
    return seeded_generator(1);
}

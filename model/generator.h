// generator.h - the model's random generator, one per run, passed to every
// operation that draws.
//
// It gives exactly the sequence of the C library's rand(): a fresh generator
// is rand() as a fresh process has it (the state of srand(1)), seed_random is
// srand and draw_random is rand. The C library's reentrant generator
// (random_r, glibc's algorithm behind rand()) does the work on a state that
// the record owns, so runs in one process, in any interleaving or in several
// threads, each draw their own sequence.
//
// The record is plain: the library's state words and the positions of its
// two pointers as indices into them. It holds no pointer, so a copy (=,
// memcpy, a stored and restored state) is a generator of its own that goes
// on with the same sequence, and its bytes are its whole state.
#pragma once

#include <cstdint>
#include <cstdlib>

// The state of the C library's generator behind rand().
struct Generator {
    int32_t words[32];  // the library's state buffer (128 bytes: its additive generator of degree 31)
    int32_t front;      // index of the front pointer in words[1..31]
    int32_t rear;       // index of the rear pointer in words[1..31]
};

// The generator as rand() has it in a fresh process, before any srand.
Generator fresh_generator();

// The generator as rand() has it after srand(seed).
Generator seeded_generator(unsigned seed);

// Seeds the generator as srand(seed) seeds rand().
void seed_random(Generator& g, unsigned seed);

// The library's view of the record, for one call.
inline random_data generator_view(Generator& g)
{
    random_data view;
    view.state = &g.words[1];
    view.fptr = view.state + g.front;
    view.rptr = view.state + g.rear;
    view.end_ptr = view.state + 31;
    view.rand_type = 3;  // the additive generator that a 128-byte buffer gets
    view.rand_deg = 31;
    view.rand_sep = 3;
    return view;
}

// The next value, 0..RAND_MAX, as rand() would give it.
inline int32_t draw_random(Generator& g)
{
    random_data view = generator_view(g);
    int32_t value = 0;
    random_r(&view, &value);
    g.front = (int32_t)(view.fptr - view.state);
    g.rear = (int32_t)(view.rptr - view.state);
    return value;
}

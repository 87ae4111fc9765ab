// fast_events.h - the two ways the fast step loop computes the events of a
// quiet step (FastEvents, model/fast/due_steps.h) as the parameter of a test
// suite: each test runs once one event at a time and once eight at a time,
// the latter skipped, and said so, on a machine without AVX2.
#pragma once

#include "model/fast/due_steps.h"
#include "model/fast/event_batch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// How a failure message names the parameter.
inline void PrintTo(FastEvents events, std::ostream* out)
{
    *out << (events == FastEvents::single ? "one event at a time" : "in batches");
}

// A test suite run with each FastEvents.
class EachFastEvents : public testing::TestWithParam<FastEvents> {
protected:
    void SetUp() override
    {
        if (GetParam() == FastEvents::batched && !cpu_has_avx2())
            GTEST_SKIP() << "this machine has no AVX2: the events in batches are not tested";
    }
};

// The suffix of a test's name: Single or Batched.
inline std::string fast_events_name(const testing::TestParamInfo<FastEvents>& info)
{
    return info.param == FastEvents::single ? "Single" : "Batched";
}

// Instantiates SUITE (derived from EachFastEvents) for both ways.
#define ONDREL_EACH_FAST_EVENTS(SUITE)                                                      \
    INSTANTIATE_TEST_SUITE_P(Events, SUITE,                                                \
                             testing::Values(FastEvents::single, FastEvents::batched), \
                             fast_events_name)

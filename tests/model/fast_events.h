// fast_events.h - the ways the fast step loops compute the events of a step
// (FastEvents, model/fast/due_steps.h) as the parameter of a test suite: each
// test runs once one event at a time, once with a quiet step's events eight
// at a time and a busy step's one at a time, and once with every step's
// eight at a time; the batched ways are skipped, and said so, on a machine
// without AVX2.
#pragma once

#include "model/fast/due_steps.h"
#include "model/fast/event_batch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// How a failure message names the parameter.
inline void PrintTo(FastEvents events, std::ostream* out)
{
    *out << (events == FastEvents::single          ? "one event at a time"
             : events == FastEvents::quiet_batched ? "quiet steps in batches"
                                                   : "in batches");
}

// A test suite run with each FastEvents.
class EachFastEvents : public testing::TestWithParam<FastEvents> {
protected:
    void SetUp() override
    {
        if (GetParam() != FastEvents::single && !cpu_has_avx2())
            GTEST_SKIP() << "this machine has no AVX2: the events in batches are not tested";
    }
};

// The suffix of a test's name: Single, QuietBatched or Batched.
inline std::string fast_events_name(const testing::TestParamInfo<FastEvents>& info)
{
    return info.param == FastEvents::single          ? "Single"
           : info.param == FastEvents::quiet_batched ? "QuietBatched"
                                                     : "Batched";
}

// Instantiates SUITE (derived from EachFastEvents) for every way.
#define ONDREL_EACH_FAST_EVENTS(SUITE)                                                        \
    INSTANTIATE_TEST_SUITE_P(Events, SUITE,                                                  \
                             testing::Values(FastEvents::single, FastEvents::quiet_batched, \
                                             FastEvents::batched),                          \
                             fast_events_name)

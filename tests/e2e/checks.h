// checks.h - the assertions the end-to-end tests share: a captured sweep
// against the model's raster, a panel against the model's numbers, and how
// the program ended. On a mismatch the pictures are written next to the test
// so the failure can be looked at.
#pragma once

#include "tests/e2e/expected.h"
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e {

// Every pixel outside the panel's text cells as in the model's raster (the
// text itself is read as text).
::testing::AssertionResult same_outside_text(const Picture& actual, const Picture& expected);

// The panel of a sweep of the model with these settings: numbers in their
// formats (never "nan"), the model's means, the settings, the fixed lines.
::testing::AssertionResult panel_matches(const std::vector<std::string>& lines,
                                         const ExpectedSweep& expected, float current, float syn_str);

// The program exited (no signal) with this status; its output if not.
::testing::AssertionResult exited_with(const Program& program, int status);

// Reports what the test saw, for the run's log (and as a test property).
void note(const std::string& what);

// Seconds since the epoch, to take before a program starts (see
// shared_segments_of).
long epoch_now();

// Waits until nothing created by pid (started at started) remains in the
// segment list, or timeout_s passed; the segments still there.
std::vector<SharedSegment> segments_left_by(pid_t pid, long started, double timeout_s);

// Describes segments for a failure message.
std::string describe(const std::vector<SharedSegment>& segments);

// The program, started at started, has left nothing behind: no shared-memory
// segment (the X server may take some seconds to let go of one), and no
// process (see adopt_orphans).
::testing::AssertionResult nothing_left_behind(const Program& program, long started);

// Reads "Sim Time: %f" (digits, a point, six digits); false if malformed.
bool read_sim_time(const std::string& line, double& seconds);

// A file name, without extension, for a picture of the running test.
std::string picture_name(const std::string& what);

}  // namespace e2e

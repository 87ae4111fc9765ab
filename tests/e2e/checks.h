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

// Reads "Sim Time: %f" (digits, a point, six digits); false if malformed.
bool read_sim_time(const std::string& line, double& seconds);

// A file name, without extension, for a picture of the running test.
std::string picture_name(const std::string& what);

}  // namespace e2e

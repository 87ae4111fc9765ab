// Shared assertions of the end-to-end tests.
#include "tests/e2e/checks.h"

#include "tests/e2e/panel.h"
#include "tests/e2e/session.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

namespace e2e {

// The name comes from the running test, so this works only inside a test body: current_test_info()
// is null elsewhere. Two calls with the same word in one test give the same name.
std::string picture_name(const std::string& what)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("e2e-") + info->test_suite_name() + "-" + info->name() + "-" + what;
    // Parameterised tests have slashes in their names, which a path would take as directories:
    // suite "Signals/EndingSignal" becomes "Signals_EndingSignal".
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

// Writes seconds only on success; on a malformed line the caller's value stays as it was.
bool read_sim_time(const std::string& line, double& seconds)
{
    const std::string prefix = "Sim Time: ";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string number = line.substr(prefix.size());
    const size_t point = number.find('.');
    // For "1.500000" the point is at 1 and the size is 8, so 8 - 1 - 1 = 6 decimals pass.
    // ".500000" fails for want of a leading digit, and "nan" for want of a point.
    if (point == 0 || point == std::string::npos || number.size() - point - 1 != 6)
        return false;
    // Only the first point is exempt, so a sign, a space or a second point fails here. The cast
    // keeps isdigit defined for bytes above 127.
    for (size_t i = 0; i < number.size(); ++i)
        if (i != point && !std::isdigit((unsigned char)number[i]))
            return false;
    seconds = std::strtod(number.c_str(), nullptr);
    return true;
}

::testing::AssertionResult same_outside_text(const Picture& actual, const Picture& expected)
{
    // Sizes must agree first, since the loops below use the same x and y in both pictures.
    if (actual.width != expected.width || actual.height != expected.height)
        return ::testing::AssertionFailure() << "window is " << actual.width << "x" << actual.height;
    // The mask comes from the text found in the actual picture, so wrong wording does not fail
    // here; panel_matches judges that.
    const std::vector<std::string> lines = read_panel(actual);
    int differences = 0;
    std::ostringstream first;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            if (!in_text_cell(lines, x, y) && actual.at(x, y) != expected.at(x, y)) {
                // Every difference is counted but only the first eight are spelled out. std::hex
                // sticks to the stream, so std::dec has to follow or the next coordinates would
                // print in hex.
                if (differences < 8)
                    first << " (" << x << "," << y << ") is " << std::hex << actual.at(x, y)
                          << " not " << expected.at(x, y) << std::dec;
                ++differences;
            }
    if (differences == 0)
        return ::testing::AssertionSuccess();
    const std::string actual_file = picture_name("actual") + ".png";
    const std::string expected_file = picture_name("expected") + ".png";
    write_png(actual, actual_file);
    write_png(expected, expected_file);
    return ::testing::AssertionFailure() << differences << " pixels differ:" << first.str() << "; see "
                                         << actual_file << " and " << expected_file;
}

::testing::AssertionResult panel_matches(const std::vector<std::string>& lines,
                                         const ExpectedSweep& expected, float current, float syn_str)
{
    // The first entry is a placeholder that is never compared: elapsed time varies from run to
    // run, so only its format is checked. The caller must pass at least PANEL_LINES lines, as they
    // are indexed unchecked.
    const std::string want[PANEL_LINES] = {"",
                                           "# Events: " + std::to_string(expected.mean_events),
                                           "# Spikes: " + std::to_string(expected.mean_spikes),
                                           current_text(current),
                                           syn_str_text(syn_str),
                                           "Use Cursor Keys",
                                           "ESC to Quit"};
    double seconds = 0.0;
    if (!read_sim_time(lines[0], seconds))
        return ::testing::AssertionFailure() << "line 1 reads \"" << lines[0] << "\"";
    for (int i = 1; i < PANEL_LINES; ++i)
        if (lines[(size_t)i] != want[i])
            return ::testing::AssertionFailure() << "line " << i + 1 << " reads \"" << lines[(size_t)i]
                                                 << "\", not \"" << want[i] << "\"";
    return ::testing::AssertionSuccess();
}

void note(const std::string& what)
{
    // Flushed at once, so the log keeps the note if the test dies later. A second note in the same
    // test replaces the "observed" property, while the log shows both.
    std::cout << "[ note     ] " << what << std::endl;
    ::testing::Test::RecordProperty("observed", what);
}

long epoch_now()
{
    return (long)std::time(nullptr);
}

std::vector<SharedSegment> segments_left_by(pid_t pid, long started, double timeout_s)
{
    const double end = now_seconds() + timeout_s;
    // Read once before the loop, so a timeout of zero still returns a real list.
    std::vector<SharedSegment> left = shared_segments_of(pid, started);
    while (!left.empty() && now_seconds() < end) {
        sleep_ms(10);
        left = shared_segments_of(pid, started);
    }
    return left;
}

std::string describe(const std::vector<SharedSegment>& segments)
{
    std::string text;
    for (const SharedSegment& s : segments) {
        char line[96];
        // The mode is printed in octal: a private segment already marked for removal shows as
        // 1600.
        std::snprintf(line, sizeof line, "[id %d mode %o size %lu attached %d] ", s.id, s.mode, s.size,
                      s.attached);
        text += line;
    }
    return text;
}

::testing::AssertionResult nothing_left_behind(const Program& program, long started)
{
    const std::vector<SharedSegment> left = segments_left_by(program.pid(), started, STATE_DEADLINE_S);
    if (!left.empty())
        return ::testing::AssertionFailure() << "shared memory left behind: " << describe(left);
    // A process it left has just been handed to the test.
    std::vector<std::string> left_processes = orphans();
    // The processes get a deadline of their own, so the whole check can wait about twice
    // STATE_DEADLINE_S.
    const double end = now_seconds() + STATE_DEADLINE_S;
    while (!left_processes.empty() && now_seconds() < end) {
        sleep_ms(10);
        left_processes = orphans();
    }
    if (!left_processes.empty()) {
        std::string names;
        for (const std::string& p : left_processes)
            names += " " + p;
        return ::testing::AssertionFailure() << "processes left behind:" << names;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult exited_with(const Program& program, int status)
{
    const ExitInfo& e = program.exit_info();
    // The status counts only after a normal exit, so a program ended by a signal fails whatever
    // its status field holds.
    if (e.exited && e.status == status)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(e) << ", not exited with status " << status
                                         << "; output: \"" << program.output() << "\"";
}

}  // namespace e2e

// Tests of ondrel-accuracy as a program: its sweep lines are ondrel-sweeps'
// for the same arguments, field by field; its state hash is that of the
// model's own step loop; the table, the text report and the crossings file
// agree with each other and add up; and its command line follows the tools'
// conventions.
#include "model/neuron.h"
#include "model/run.h"
#include "model/sweep.h"
#include "tests/model/fixture.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

using tools::lines_of;
using tools::read_file;
using tools::split;

struct Outcome {
    int status;  // exit status, or -1 if killed
    std::string out, err;
};

// A scratch directory of the test's own, removed at exit.
char scratch_dir[] = "/tmp/ondrel-accuracy-test.XXXXXX";

std::string scratch()
{
    static const bool made = [] {
        if (!mkdtemp(scratch_dir))
            return false;
        std::atexit([] {
            char command[sizeof scratch_dir + 16];
            snprintf(command, sizeof command, "rm -rf '%s'", scratch_dir);
            (void)!system(command);
        });
        return true;
    }();
    return made ? scratch_dir : "/tmp";
}

// Runs program with arguments (shell words), in directory if one is given,
// and collects its output.
Outcome run_program(const char* program, const std::string& arguments, const std::string& redirect = "",
                    const std::string& directory = "")
{
    const std::string out = scratch() + "/out", err = scratch() + "/err";
    const std::string command = (directory.empty() ? std::string() : "cd '" + directory + "' && ") + "'" +
                                program + "' " + arguments + " >'" + out + "' 2>'" + err + "' " + redirect;
    const int raw = system(command.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// The lines that start with "sweep ".
std::vector<std::string> sweep_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(text))
        if (line.rfind("sweep ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// Key and value pairs of a sweep line, in order.
std::vector<std::pair<std::string, std::string>> fields_of(const std::string& line)
{
    std::vector<std::pair<std::string, std::string>> fields;
    const std::vector<std::string> words = split(line, ' ');
    for (size_t i = 0; i + 1 < words.size(); i += 2)
        fields.push_back({words[i], words[i + 1]});
    return fields;
}

const char* const ARGUMENT_SETS[] = {
    "", "3", "6 uurld", "--current 60 2", "--strength 5 2 r", "--current 100 --strength 0 1",
};

TEST(Tool, SweepLinesAreTheSweepTools)
{
    for (const char* arguments : ARGUMENT_SETS) {
        SCOPED_TRACE(arguments);
        const Outcome sweeps = run_program(ONDREL_SWEEPS_PATH, arguments);
        const Outcome tool = run_program(ONDREL_ACCURACY_PATH, arguments);
        ASSERT_EQ(sweeps.status, 0) << sweeps.err;
        ASSERT_EQ(tool.status, 0) << tool.err;
        const std::vector<std::string> want = sweep_lines(sweeps.out);
        const std::vector<std::string> got = sweep_lines(tool.out);
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(got.size(), want.size());
        for (size_t s = 0; s < want.size(); ++s) {
            // Every field the sweep tool prints, in its order and with its
            // value; the state hash last whether it prints one or not.
            const auto theirs = fields_of(want[s]);
            const auto ours = fields_of(got[s]);
            ASSERT_GE(ours.size(), theirs.size()) << got[s];
            for (size_t f = 0; f < theirs.size(); ++f) {
                EXPECT_EQ(ours[f], theirs[f]) << "field " << f << "\n  " << want[s] << "\n  "
                                              << got[s];
            }
            ASSERT_EQ(ours.size(), theirs.size() + (theirs.back().first == "state" ? 0 : 1));
            EXPECT_EQ(ours.back().first, "state");
            EXPECT_EQ(ours.back().second.size(), 16u);
            if (theirs.back().first == "state") {
                EXPECT_EQ(got[s], want[s]);
            }
        }
    }
}

Network net;

TEST(Tool, StateIsTheFastStepLoops)
{
    // The program's own step loop here; the tool's spelled-out loop with its
    // look at every event must leave the very same records.
    Generator random;
    start_run(net, random);
    std::vector<std::string> want;
    float input_current = 28.0f;
    for (int s = 0; s < 3; ++s) {
        run_reset(net, random, input_current, 30.0f);
        run_sweep_steps(net, random, [](int) {}, [](int, int) {});
        char hex[17];
        snprintf(hex, sizeof hex, "%016llx", (unsigned long long)network_state_hash(net));
        want.push_back(hex);
        input_current += 0.5f;
    }
    const Outcome tool = run_program(ONDREL_ACCURACY_PATH, "3 uu");
    ASSERT_EQ(tool.status, 0) << tool.err;
    const std::vector<std::string> lines = sweep_lines(tool.out);
    ASSERT_EQ(lines.size(), 3u);
    for (size_t s = 0; s < 3; ++s)
        EXPECT_EQ(fields_of(lines[s]).back(), std::make_pair(std::string("state"), want[s]));
}

// One table row as column name to value.
using Row = std::map<std::string, std::string>;

std::vector<Row> table_of(const std::string& text, size_t& columns)
{
    const std::vector<std::string> lines = lines_of(text);
    std::vector<Row> rows;
    if (lines.empty())
        return rows;
    const std::vector<std::string> header = split(lines[0], '\t');
    columns = header.size();
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> values = split(lines[i], '\t');
        EXPECT_EQ(values.size(), header.size()) << lines[i];
        Row row;
        for (size_t c = 0; c < header.size() && c < values.size(); ++c)
            row[header[c]] = values[c];
        rows.push_back(row);
    }
    return rows;
}

long number(const Row& row, const char* column)
{
    const auto it = row.find(column);
    EXPECT_NE(it, row.end()) << column;
    return it == row.end() ? -1 : std::stol(it->second);
}

TEST(Tool, TableTextAndCrossingsAgreeAndAddUp)
{
    const std::string arguments = "--current 60 2 l";
    const std::string crossings_path = scratch() + "/crossings.tsv";
    const Outcome text = run_program(ONDREL_ACCURACY_PATH, arguments);
    const Outcome tsv = run_program(ONDREL_ACCURACY_PATH, "--tsv --crossings '" + crossings_path + "' " +
                                                  arguments);
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    size_t columns = 0;
    const std::vector<Row> rows = table_of(tsv.out, columns);
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<std::string> lines = sweep_lines(text.out);
    ASSERT_EQ(lines.size(), 2u);

    for (size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const Row& all = rows[3 * s];
        const Row& log = rows[3 * s + 1];
        const Row& omega = rows[3 * s + 2];
        EXPECT_EQ(all.at("form"), "all");
        EXPECT_EQ(log.at("form"), "log");
        EXPECT_EQ(omega.at("form"), "omega");
        // The sweep's own columns are the sweep line's fields.
        for (const auto& field : fields_of(lines[s])) {
            for (const Row* row : {&all, &log, &omega}) {
                EXPECT_EQ(row->at(field.first), field.second) << field.first;
            }
        }
        // Every event ends one interval; the forms split them.
        EXPECT_EQ(number(all, "intervals"), number(all, "events"));
        for (const char* column :
             {"intervals", "skipped", "real", "predicted", "predicted_real", "predicted_early",
              "predicted_late", "predicted_not_real", "predicted_no_spike", "missed",
              "missed_unpredicted", "missed_predicted_later", "missed_spiked", "missed_never",
              "spikes_no_crossing"}) {
            EXPECT_EQ(number(all, column), number(log, column) + number(omega, column)) << column;
        }
        // The categories nest and every spike is accounted for once.
        EXPECT_EQ(number(all, "predicted"),
                  number(all, "predicted_real") + number(all, "predicted_not_real"));
        EXPECT_LE(number(all, "predicted_early") + number(all, "predicted_late"),
                  number(all, "predicted_real"));
        EXPECT_EQ(number(all, "missed"),
                  number(all, "missed_unpredicted") + number(all, "missed_predicted_later"));
        EXPECT_EQ(number(all, "missed"), number(all, "missed_spiked") + number(all, "missed_never"));
        EXPECT_EQ(number(all, "spikes"), number(all, "predicted") - number(all, "predicted_no_spike") +
                                             number(all, "missed_spiked") +
                                             number(all, "spikes_no_crossing"));
        EXPECT_GT(number(all, "missed"), 0);
        EXPECT_GT(number(all, "predicted_real"), 0);
        EXPECT_EQ(number(all, "skipped"), 0);
    }

    // The text report shows the table's numbers.
    const std::vector<std::string> report = lines_of(text.out);
    bool found = false;
    for (const std::string& line : report)
        if (line.find("missed: real but not predicted") != std::string::npos) {
            const std::string expect = rows[0].at("missed") + " " + rows[1].at("missed") + " " +
                                       rows[2].at("missed");
            std::stringstream in(line.substr(line.find("predicted") + 9));
            std::string a, b, c;
            in >> a >> b >> c;
            EXPECT_EQ(a + " " + b + " " + c, expect);
            found = true;
            break;
        }
    EXPECT_TRUE(found) << text.out;

    // The crossings file: one row per predicted or real crossing.
    size_t crossing_columns = 0;
    const std::vector<Row> crossings = table_of(read_file(crossings_path), crossing_columns);
    EXPECT_EQ(crossing_columns, 14u);
    long predicted_real = 0, missed = 0, sweep2 = 0;
    for (const Row& row : crossings) {
        if (row.at("sweep") == "2")
            ++sweep2;
        if (row.at("sweep") != "1")
            continue;
        if (row.at("category") == "predicted_real")
            ++predicted_real;
        if (row.at("category") == "missed")
            ++missed;
    }
    EXPECT_EQ(predicted_real, number(rows[0], "predicted_real"));
    EXPECT_EQ(missed, number(rows[0], "missed"));
    EXPECT_GT(sweep2, 0);

    // At this current the rare rows occur: predictions early and late, whose
    // errors are t1 less the crossing, and missed crossings that became
    // spikes after a delay of the interval's length less the crossing.
    long early = 0, late = 0, missed_spiked = 0, predicted_later = 0;
    double error_max = 0;
    for (const Row& row : crossings) {
        if (row.at("sweep") != "1")
            continue;
        const double t1 = std::stod(row.at("t1")), length = std::stod(row.at("length"));
        const double crossing = std::stod(row.at("crossing"));
        if (row.at("category") == "predicted_real") {
            const double error = std::stod(row.at("error"));
            // t1 is written in the shortest digits that read back as its
            // float, not exactly: good to about 5e-9 of itself.
            EXPECT_NEAR(error, t1 - crossing, 1e-6 * std::fabs(error) + 6e-9 * t1) << row.at("error");
            early += error < 0 ? 1 : 0;
            late += error > 0 ? 1 : 0;
            error_max = std::max(error_max, std::fabs(error));
            EXPECT_EQ(row.at("delay"), "nan");
        } else if (row.at("category") == "missed") {
            EXPECT_EQ(row.at("error"), "nan");
            predicted_later += t1 > 0 ? 1 : 0;
            if (row.at("spiked") == "1") {
                ++missed_spiked;
                EXPECT_NEAR(std::stod(row.at("delay")), length - crossing, 1e-6 * (length - crossing) + 6e-9 * length);
            } else {
                EXPECT_EQ(row.at("delay"), "nan");
            }
        }
    }
    EXPECT_GT(early, 0);
    EXPECT_GT(late, 0);
    EXPECT_EQ(early, number(rows[0], "predicted_early"));
    EXPECT_EQ(late, number(rows[0], "predicted_late"));
    EXPECT_EQ(missed_spiked, number(rows[0], "missed_spiked"));
    EXPECT_EQ(predicted_later, number(rows[0], "missed_predicted_later"));
    EXPECT_NEAR(std::stod(rows[0].at("error_max")), error_max, 1e-6 * error_max);
}

// -h and --help: the usage on standard output, status 0; --version likewise.
TEST(Tool, HelpAndVersionGoToStandardOutput)
{
    for (const char* option : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(option);
        const Outcome r = run_program(ONDREL_ACCURACY_PATH, option);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const char* start = std::string(option) == "--version" ? "ondrel-accuracy (Ondrel) " : "Usage: ondrel-accuracy";
        EXPECT_EQ(r.out.rfind(start, 0), 0u) << r.out;
    }
}

// The command line is ondrel-sweeps': the same reasons for the same mistakes,
// status 2, nothing on standard output and no crossings file made.
TEST(Tool, BadUsageIsRejectedWithAReason)
{
    struct Case {
        const char* arguments;
        const char* reason;  // part of the first line of standard error
    };
    const std::string missing = "--crossings '" + scratch() + "/no/such/dir' 1";
    const Case cases[] = {
        {"0", "N: '0' is below 1"},
        {"1000001", "N: '1000001' is above the limit of 1000000"},
        {"x", "N: 'x' is not a whole number of decimal digits"},
        {"' 2'", "N: ' 2' is not a whole number of decimal digits"},
        {"-1", "unknown option '-1'"},
        {"--bogus", "unknown option '--bogus'"},
        {"1 q", "KEYS: 'q' at position 1 is not one of u d l r ."},
        {"2 uu", "KEYS: 2 keys but 2 sweeps have only 1 waits between them"},
        {"1 . extra", "too many arguments: 'extra' after N and KEYS"},
        {"--current", "--current needs a value"},
        {"--current abc", "--current: the value 'abc' is not a number"},
        {"--strength inf", "--strength: the value 'inf' is not a finite 32-bit float"},
        {"--crossings", "--crossings needs a value"},
        {"--crossings=", "--crossings: the file name is empty"},
        {"--tsv=yes", "option '--tsv' takes no value"},
        {missing.c_str(), "--crossings: cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome r = run_program(ONDREL_ACCURACY_PATH, c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(first.rfind("ondrel-accuracy: ", 0), 0u) << r.err;
        EXPECT_NE(first.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'ondrel-accuracy --help'"), std::string::npos) << r.err;
    }
}

// --name=value, options after the operands and -- read as ondrel-sweeps reads
// them; --crossings - puts the crossings on standard output and the report on
// standard error.
TEST(Tool, OptionsAsEveryToolReadsThem)
{
    const Outcome spaced = run_program(ONDREL_ACCURACY_PATH, "--tsv --current 40 2 u");
    const Outcome joined = run_program(ONDREL_ACCURACY_PATH, "2 --current=40 -- u --tsv");
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    EXPECT_EQ(joined.status, 2) << "after --, --tsv is a third operand";
    const Outcome after = run_program(ONDREL_ACCURACY_PATH, "2 u --current=40 --tsv");
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, spaced.out);

    const std::string file = scratch() + "/c.tsv";
    const Outcome to_file = run_program(ONDREL_ACCURACY_PATH, "--crossings '" + file + "' 1");
    const Outcome to_stdout = run_program(ONDREL_ACCURACY_PATH, "--crossings - 1", "", scratch());
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, read_file(file));
    EXPECT_EQ(to_stdout.err, to_file.out);
    EXPECT_FALSE(std::ifstream(scratch() + "/-").good()) << "a file named - was made";
}

// Write errors: status 1 and the system's reason, for the report and for the
// crossings file.
TEST(Tool, WriteErrorsAreReported)
{
    const std::string out = scratch() + "/unused";
    std::string command = std::string("'") + ONDREL_ACCURACY_PATH + "' 1 >/dev/full 2>'" + out + "'";
    int raw = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_NE(read_file(out).find("cannot write standard output: No space left on device"), std::string::npos)
        << read_file(out);

    const Outcome full = run_program(ONDREL_ACCURACY_PATH, "--crossings '" + tools::full_device() + "' 1");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cannot write " + tools::full_device() + ": No space left on device"), std::string::npos)
        << full.err;
}

}  // namespace

namespace {

// Each sweep's report, as text or as the table's rows, comes out as that
// sweep ends, not at the end of the run.
TEST(Tool, EachSweepsReportIsWrittenAsItEnds)
{
    for (const bool tsv : {false, true}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execl(ONDREL_ACCURACY_PATH, ONDREL_ACCURACY_PATH, tsv ? "--tsv" : "--current=28", "1000", (char*)nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string seen;
        char buffer[4096];
        ssize_t n;
        while (seen.find(tsv ? "\tomega\t" : "skipped") == std::string::npos &&
               seen.find("spikes with no crossing") == std::string::npos &&
               (n = read(out[0], buffer, sizeof buffer)) > 0)
            seen.append(buffer, (size_t)n);
        int wstatus = 0;
        EXPECT_EQ(waitpid(pid, &wstatus, WNOHANG), 0) << "the run ended before its first report was read";
        kill(pid, SIGTERM);
        close(out[0]);
        waitpid(pid, &wstatus, 0);
        EXPECT_NE(seen.find(tsv ? "\tomega\t" : "spikes with no crossing"), std::string::npos) << seen;
    }
}

// The first sweep at the defaults, as the report counts it: pinned, so that a
// change in what counts as a crossing (an interval falling from its start
// taken as crossing at t = 0, say) shows.
TEST(Tool, FirstSweepsFigures)
{
    const Outcome r = run_program(ONDREL_ACCURACY_PATH, "--tsv 1");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t columns = 0;
    const std::vector<Row> rows = table_of(r.out, columns);
    ASSERT_EQ(rows.size(), 3u);
    const Row& all = rows[0];
    EXPECT_EQ(number(all, "intervals"), 460703);
    EXPECT_EQ(number(all, "real"), 77919);
    EXPECT_EQ(number(all, "missed"), 77919);
    EXPECT_EQ(number(all, "missed_spiked"), 31858);
    EXPECT_EQ(number(all, "missed_never"), 46061);
    EXPECT_EQ(number(all, "predicted"), 3);
    EXPECT_EQ(number(all, "spikes_no_crossing"), 300);
}

}  // namespace

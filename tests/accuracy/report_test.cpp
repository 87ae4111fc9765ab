// The accuracy report on a constructed run: every row of the text report in
// its place with its label, every column the right form, every statistic the
// right one; and the table's columns by name.
#include "tools/accuracy_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A count's value in the constructed run: field k of form f.
long count_of(int k, int f)
{
    // Field k of form f gets 1000 * (k + 1) + f + 1, so field 0 reads 1001, 1002 and 1003 in the
    // three forms and field 14 reads 15001 to 15003. No two cells share a value, so a row or
    // column taken from the wrong place cannot pass by chance. The values of all are not the sums
    // of the other two forms, so they match only if the report prints each tally as it stands.
    return 1000L * (k + 1) + f + 1;
}

// The counts in the report's order.
long Tally::*const COUNTS[] = {
    &Tally::intervals,          &Tally::skipped,         &Tally::real,
    &Tally::predicted,          &Tally::predicted_real,  &Tally::predicted_early,
    &Tally::predicted_late,     &Tally::predicted_not_real, &Tally::predicted_no_spike,
    &Tally::missed,             &Tally::missed_unpredicted, &Tally::missed_predicted_later,
    &Tally::missed_spiked,      &Tally::missed_never,    &Tally::spikes_no_crossing,
};

// A run whose every count differs, whose time errors are 1..100 (all),
// 1..200 (log) and 1..1000 (omega), and whose delays are 1, 2, 3 (all), none
// (log) and 5 (omega).
Analysis constructed()
{
    Analysis a;
    // Sizes that differ by form give each column its own statistics, and being multiples of 100
    // they put the 99th percentile on a whole rank: 99, 198 and 990. The median expected of an
    // even count is the lower middle value, 50 for 1 to 100, not 50.5.
    const int sizes[FORM_COUNT] = {100, 200, 1000};
    for (int f = 0; f < FORM_COUNT; ++f) {
        Tally& t = a.tally[f];
        // This also makes skipped nonzero (2001 to 2003), which the text test relies on: the
        // report has its skipped row only when intervals were skipped.
        for (size_t k = 0; k < sizeof COUNTS / sizeof COUNTS[0]; ++k)
            t.*COUNTS[k] = count_of((int)k, f);
        // 1 to size in a shuffled order (37 is prime to every size): the
        // report sorts them itself.
        for (int i = 0; i < sizes[f]; ++i)
            t.errors.push_back((double)((i * 37) % sizes[f] + 1));
    }
    // Out of order on purpose: the median 2 and the maximum 3 are neither the middle nor the last
    // element as stored. The log form gets no delays, which is the empty case, shown as - in the
    // text and nan in the table.
    a.tally[FORM_ALL].delays = {3, 1, 2};
    a.tally[FORM_OMEGA].delays = {5};
    return a;
}

// The count of field member in each form, as text.
std::vector<std::string> counts(long Tally::*member)
{
    // The member must be one of COUNTS, since finding it is the only thing that ends the search.
    // Its index is the k that constructed() used for the same field.
    size_t k = 0;
    while (COUNTS[k] != member)
        ++k;
    return {std::to_string(count_of((int)k, 0)), std::to_string(count_of((int)k, 1)),
            std::to_string(count_of((int)k, 2))};
}

}  // namespace

TEST(Report, EveryRowAndColumnOfTheText)
{
    Analysis a = constructed();
    const std::string text = text_report(a);
    // The rows in the order the report must print them, with labels free of their indentation. The
    // omega maximum of 1000 is expected as 1e+03 here but as 1000 in the table.
    const struct {
        const char* label;
        std::vector<std::string> values;
    } rows[] = {
        {"threshold crossings", {"all", "log", "omega"}},
        {"intervals", counts(&Tally::intervals)},
        {"real crossings within the interval", counts(&Tally::real)},
        {"event at the predicted time", counts(&Tally::predicted)},
        {"predicted and real", counts(&Tally::predicted_real)},
        {"|time error| median (steps)", {"50", "100", "500"}},
        {"|time error| 99th percentile (steps)", {"99", "198", "990"}},
        {"|time error| maximum (steps)", {"100", "200", "1e+03"}},
        {"predicted early", counts(&Tally::predicted_early)},
        {"predicted late", counts(&Tally::predicted_late)},
        {"predicted but not real", counts(&Tally::predicted_not_real)},
        {"no spike at the predicted event", counts(&Tally::predicted_no_spike)},
        {"missed: real but not predicted", counts(&Tally::missed)},
        {"no time predicted", counts(&Tally::missed_unpredicted)},
        {"predicted after the interval's end", counts(&Tally::missed_predicted_later)},
        {"became a spike at the interval's end", counts(&Tally::missed_spiked)},
        {"delay median (steps)", {"2", "-", "5"}},
        {"delay maximum (steps)", {"3", "-", "5"}},
        {"never became a spike", counts(&Tally::missed_never)},
        {"spikes with no crossing and no prediction", counts(&Tally::spikes_no_crossing)},
        {"skipped (not starting below the threshold)", counts(&Tally::skipped)},
    };
    std::istringstream in(text);
    std::string line;
    size_t r = 0;
    for (; std::getline(in, line); ++r) {
        // Checked before rows[r] is read, so a report with extra lines stops the test instead of
        // indexing past the array.
        ASSERT_LT(r, sizeof rows / sizeof rows[0]) << "a row too many: " << line;
        // The label takes the first 46 characters and the values start after it, so a usable line
        // has at least 47. The assertion also keeps substr(46) below within the string.
        ASSERT_GE(line.size(), 47u) << line;
        std::string label = line.substr(0, 46);
        label = label.substr(label.find_first_not_of(' '));
        label = label.substr(0, label.find_last_not_of(' ') + 1);
        EXPECT_EQ(label, rows[r].label) << "row " << r;
        std::istringstream cells(line.substr(46));
        // Starting with three empty strings means a cell missing from the line stays empty and
        // fails the comparison.
        std::vector<std::string> values(3);
        cells >> values[0] >> values[1] >> values[2];
        EXPECT_EQ(values, rows[r].values) << rows[r].label;
    }
    // A report that ends early leaves the loop without a failure, so the number of rows has to be
    // checked here.
    EXPECT_EQ(r, sizeof rows / sizeof rows[0]) << "rows missing:\n" << text;
}

TEST(Report, EveryColumnOfTheTable)
{
    Analysis a = constructed();
    const std::string rows = tsv_rows(a, "S");
    // The string given to tsv_rows opens each row, and ACCURACY_TSV_COLUMNS names only the columns
    // after it. The one cell "S" therefore needs one name put in front.
    std::vector<std::string> names = {"sweep"};
    std::istringstream header(ACCURACY_TSV_COLUMNS);
    for (std::string name; std::getline(header, name, '\t');)
        names.push_back(name);
    std::istringstream in(rows);
    std::string line;
    int f = 0;
    for (; std::getline(in, line); ++f) {
        std::vector<std::string> values;
        std::istringstream cells(line);
        for (std::string v; std::getline(cells, v, '\t');)
            values.push_back(v);
        // The lookup below finds an index in names and uses it on values, so both must have the
        // same length first.
        ASSERT_EQ(values.size(), names.size()) << line;
        // Finds a cell by its column's name, so the checks do not depend on column order. An
        // unknown name records a failure and yields an empty string, and the remaining checks of
        // the row still run.
        const auto at = [&](const std::string& name) {
            for (size_t c = 0; c < names.size(); ++c)
                if (names[c] == name)
                    return values[c];
            ADD_FAILURE() << "no column " << name;
            return std::string();
        };
        EXPECT_EQ(at("sweep"), "S");
        EXPECT_EQ(at("form"), FORM_NAMES[f]);
        // Entry k must name the column of COUNTS[k], as the loop below pairs the two by index. A
        // field added to COUNTS needs its name here at the same place and a higher bound in that
        // loop.
        const char* const count_names[] = {"intervals", "skipped", "real", "predicted", "predicted_real",
                                           "predicted_early", "predicted_late", "predicted_not_real",
                                           "predicted_no_spike", "missed", "missed_unpredicted",
                                           "missed_predicted_later", "missed_spiked", "missed_never",
                                           "spikes_no_crossing"};
        for (size_t k = 0; k < 15; ++k)
            EXPECT_EQ(at(count_names[k]), std::to_string(count_of((int)k, f))) << count_names[k];
        const char* const medians[] = {"50", "100", "500"};
        const char* const p99s[] = {"99", "198", "990"};
        const char* const maxima[] = {"100", "200", "1000"};
        EXPECT_EQ(at("error_median"), medians[f]);
        EXPECT_EQ(at("error_p99"), p99s[f]);
        EXPECT_EQ(at("error_max"), maxima[f]);
        const char* const delay_medians[] = {"2", "nan", "5"};
        const char* const delay_maxima[] = {"3", "nan", "5"};
        EXPECT_EQ(at("delay_median"), delay_medians[f]);
        EXPECT_EQ(at("delay_max"), delay_maxima[f]);
    }
    // With too few rows the loop would simply end sooner, so one row per form is confirmed here.
    EXPECT_EQ(f, 3);
}

namespace {

// The counts of one tally, in COUNTS' order.
std::vector<long> counts_of(const Tally& t)
{
    std::vector<long> values;
    for (long Tally::*member : COUNTS)
        values.push_back(t.*member);
    return values;
}

// COUNTS' order with 1 for each member named.
std::vector<long> ones(std::initializer_list<long Tally::*> members)
{
    // Starts from all zeros, so ones({}) is the expectation for a tally that must stay untouched,
    // and ones({&T::intervals, &T::skipped}) gives 1, 1 and then thirteen zeros.
    std::vector<long> values(sizeof COUNTS / sizeof COUNTS[0], 0);
    for (long Tally::*m : members)
        for (size_t k = 0; k < values.size(); ++k)
            if (COUNTS[k] == m)
                values[k] = 1;
    return values;
}

}  // namespace

// Each kind of interval, the rare ones too (skipped, predicted early, late or
// exactly, missed after a prediction beyond the interval, a spike without a
// crossing), counts in its rows of its form and of all, with its error or
// delay, and has its row in the crossings file when it was predicted or
// crossed.
TEST(Report, EachIntervalCountsInItsRows)
{
    using T = Tally;
    const long double none = NAN;
    // In the early case t1 5 less the crossing 5.25 is -0.25: the tally keeps the size, 0.25, and
    // the row keeps the sign. An exact prediction is neither early nor late but still adds an
    // error of 0. The real count follows the result's second flag, not its category, so the late
    // case has none. A missed crossing at 6.5 in an interval of 7 that spiked has delay 0.5. The
    // skipped case spiked too, yet must add nothing to spikes_no_crossing.
    const struct {
        const char* name;
        IntervalResult r;
        bool spiked;
        float length;
        std::vector<long> counts;
        std::vector<double> errors, delays;
        const char* row;  // the crossings row from its category on, "" for none
    } cases[] = {
        {"predicted early", {ThresholdForm::LOGARITHM, Category::PREDICTED_REAL, 5.0f, true, true, 5.25L, -0.25L},
         true, 5.0f, ones({&T::intervals, &T::real, &T::predicted, &T::predicted_real, &T::predicted_early}),
         {0.25}, {}, "predicted_real\t5\t5\t5.25\t-2.500000e-01\tnan\t1\t"},
        {"predicted late, no spike", {ThresholdForm::OMEGA, Category::PREDICTED_REAL, 6.0f, true, false, 5.5L, 0.5L},
         false, 6.0f,
         ones({&T::intervals, &T::predicted, &T::predicted_real, &T::predicted_late, &T::predicted_no_spike}),
         {0.5}, {}, "predicted_real\t6\t6\t5.5\t5.000000e-01\tnan\t0\t"},
        {"predicted exactly", {ThresholdForm::OMEGA, Category::PREDICTED_REAL, 4.0f, true, true, 4.0L, 0.0L},
         true, 4.0f, ones({&T::intervals, &T::real, &T::predicted, &T::predicted_real}), {0.0}, {},
         "predicted_real\t4\t4\t4\t0.000000e+00\tnan\t1\t"},
        {"predicted, not real", {ThresholdForm::LOGARITHM, Category::PREDICTED_NOT_REAL, 3.0f, true, false, none, none},
         false, 3.0f, ones({&T::intervals, &T::predicted, &T::predicted_not_real, &T::predicted_no_spike}), {}, {},
         "predicted_not_real\t3\t3\tnan\tnan\tnan\t0\t"},
        {"missed, no time, spiked", {ThresholdForm::OMEGA, Category::MISSED, 0.0f, false, true, 6.5L, none}, true,
         7.0f, ones({&T::intervals, &T::real, &T::missed, &T::missed_unpredicted, &T::missed_spiked}), {}, {0.5},
         "missed\t0\t7\t6.5\tnan\t5.000000e-01\t1\t"},
        {"missed, predicted later", {ThresholdForm::LOGARITHM, Category::MISSED, 9.0f, false, true, 2.0L, none},
         false, 3.0f, ones({&T::intervals, &T::real, &T::missed, &T::missed_predicted_later, &T::missed_never}), {},
         {}, "missed\t9\t3\t2\tnan\tnan\t0\t"},
        {"a spike with no crossing", {ThresholdForm::OMEGA, Category::NONE, 0.0f, false, false, none, none}, true,
         2.0f, ones({&T::intervals, &T::spikes_no_crossing}), {}, {}, ""},
        {"nothing", {ThresholdForm::OMEGA, Category::NONE, 0.0f, false, false, none, none}, false, 2.0f,
         ones({&T::intervals}), {}, {}, ""},
        {"skipped", {ThresholdForm::LOGARITHM, Category::SKIPPED, 0.0f, false, false, none, none}, true, 2.0f,
         ones({&T::intervals, &T::skipped}), {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh analysis for each case, so the tallies and the crossings text hold this one
        // interval alone.
        Analysis a;
        a.keep_crossings = true;
        a.sweep = 3;
        const Neuron planned{};
        // The last two arguments appear in the crossings row the other way round: 17, 42 is
        // expected as 42 and then 17, after the sweep number 3.
        count_interval(a, planned, c.r, c.spiked, c.length, 17, 42);
        const int form = c.r.form == ThresholdForm::LOGARITHM ? FORM_LOG : FORM_OMEGA;
        for (int f = 0; f < FORM_COUNT; ++f) {
            // The third tally, of the form the interval does not have, must keep zero counts and
            // empty lists, which catches an interval filed under the wrong form.
            const bool counted = f == FORM_ALL || f == form;
            EXPECT_EQ(counts_of(a.tally[f]), counted ? c.counts : ones({})) << FORM_NAMES[f];
            EXPECT_EQ(a.tally[f].errors, counted ? c.errors : std::vector<double>()) << FORM_NAMES[f];
            EXPECT_EQ(a.tally[f].delays, counted ? c.delays : std::vector<double>()) << FORM_NAMES[f];
        }
        const std::string head = std::string("3\t42\t17\t") + FORM_NAMES[form] + "\t";
        // An empty row in the case means the crossings text must stay empty, without even the
        // leading columns.
        EXPECT_EQ(a.crossings, *c.row ? head + c.row + "0\t0\t0\n" : "");
        // The text report has its skipped row only when there are skipped intervals.
        const bool skipped_row = text_report(a).find("skipped (not starting below the threshold)") != std::string::npos;
        EXPECT_EQ(skipped_row, c.r.category == Category::SKIPPED);
    }
}

// The progress bar: its text at fixed points, times and widths (the fill,
// the time left, what is dropped when narrow), that it never reaches the last
// column at any width; and the real tools on a pseudo-terminal of 20, 50, 80
// and 200 columns and through a resize, where no redraw may add a line and
// the run ends with the bar erased and one closing line.
#include "tests/support/run.h"
#include "tools/progress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace tools;

namespace {

const std::string SWEEPS = ONDREL_SWEEPS_PATH;
const std::string MAP = ONDREL_MAP_PATH;
const std::string ACCURACY = ONDREL_ACCURACY_PATH;

// n copies of c.
std::string times(int n, char c)
{
    return std::string((size_t)n, c);
}

}  // namespace

TEST(ProgressText, AtFixedPointsTimesAndWidths)
{
    const struct {
        long done, total;
        double elapsed;
        int width;
        std::string want;
    } cases[] = {
        {0, 41, 0.0, 80, "[" + times(50, '.') + "]   0% 0/41 points"},
        // 10 s for 20 points: 21 left take 10.5 s, shown rounded up.
        {20, 41, 10.0, 80, "[" + times(23, '#') + times(25, '.') + "]  48% 20/41 points, 0:11 left"},
        {41, 41, 20.5, 80, "[" + times(50, '#') + "] 100% 41/41 points"},
        {1, 961, 0.5, 50, "[" + times(18, '.') + "]   0% 1/961 points, 8:00 left"},
        {480, 961, 60.0, 200, "[" + times(24, '#') + times(26, '.') + "]  49% 480/961 points, 1:01 left"},
        // Narrower: the time left goes first, then the count, then the bar.
        {7, 10, 3.5, 30, "[" + times(7, '#') + times(3, '.') + "]  70% 7/10 points"},
        {7, 10, 3.5, 25, "[" + times(3, '#') + times(2, '.') + "]  70% 7/10 points"},
        {480, 961, 60.0, 20, "[" + times(5, '#') + times(7, '.') + "]  49%"},
        {7, 10, 3.5, 12, " 70%"},
        {7, 10, 3.5, 5, " 70%"},
        {7, 10, 3.5, 4, ""},
        {3599, 3600, 3599.0 * 3600.0, 80, "[" + times(42, '#') + times(1, '.') + "]  99% 3599/3600 points, 60:00 left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progress_text(c.done, c.total, "points", c.elapsed, c.width), c.want)
            << c.done << "/" << c.total << " at " << c.width << " columns";
    EXPECT_EQ(summary_text(41, "points", 2.349), "41 points in 2.3 s");
    EXPECT_EQ(summary_text(3, "sweeps", 0.04), "3 sweeps in 0.0 s");
    EXPECT_EQ(summary_text(1, "sweeps", 0.04), "1 sweep in 0.0 s");
}

// At every width the text leaves the last column free, so the terminal never
// wraps it.
TEST(ProgressText, NeverReachesTheLastColumn)
{
    for (int width = 1; width <= 300; ++width)
        for (const long done : {0L, 1L, 500L, 999999L, 1000000L}) {
            const std::string text = progress_text(done, 1000000, "sweeps", 12345.6, width);
            EXPECT_LE((int)text.size(), width - 1) << width << ": " << text;
            EXPECT_EQ(text.find('\n'), std::string::npos);
        }
}

namespace {

// What a tool wrote to its terminal.
struct TerminalRun {
    int status = -1;
    std::string seen;
    double seconds = 0.0;  // how long the run took, from outside
};

// Seconds on the monotonic clock, read here independently of the tools.
double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Runs program on a pseudo-terminal of width columns with standard output to
// a file; resizes it to resize_to columns once the first bar is seen (0: no
// resize).
TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                            unsigned short width, unsigned short resize_to = 0)
{
    ScratchDir dir;
    const std::string out = dir / "out";
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = width;
    int master = -1;
    const double started = now();
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    TerminalRun r;
    char buffer[4096];
    ssize_t got;
    bool resized = resize_to == 0;
    while ((got = read(master, buffer, sizeof buffer)) > 0) {
        r.seen.append(buffer, (size_t)got);
        if (!resized && r.seen.find("\033[K") != std::string::npos) {
            size.ws_col = resize_to;
            ioctl(master, TIOCSWINSZ, &size);
            r.seen += '\f';  // marks the resize in what was seen
            resized = true;
        }
    }
    close(master);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.seconds = now() - started;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

// The bar's redraws: what stands between carriage returns, the erase taken off.
std::vector<std::string> redraws(const std::string& seen)
{
    std::vector<std::string> parts = split(seen, '\r');
    for (std::string& part : parts) {
        const size_t erase = part.find("\033[K");
        if (erase != std::string::npos)
            part.erase(erase, 3);
    }
    return parts;
}

// Checks one run: every redraw fits, no line is added but the closing one,
// and the bar is erased before it.
void expect_fitting_bar(const TerminalRun& r, int width, const std::string& closing)
{
    ASSERT_EQ(r.status, 0) << r.seen;
    // The pseudo-terminal turns the closing line's newline into \r\n.
    const size_t end = r.seen.rfind("\r\n");
    ASSERT_NE(end, std::string::npos) << "no closing line: " << r.seen;
    EXPECT_EQ(r.seen.size(), end + 2) << "something after the closing line";
    const std::string bars = r.seen.substr(0, end);
    EXPECT_EQ(bars.find('\n'), std::string::npos) << width << " columns: a redraw added a line";
    const size_t last_erase = bars.rfind("\r\033[K");
    ASSERT_NE(last_erase, std::string::npos) << r.seen;
    const std::string last = bars.substr(last_erase + 4);
    EXPECT_EQ(last.rfind(closing, 0), 0u) << "the bar is not erased before the closing line: " << last;
    EXPECT_NE(last.find(" in "), std::string::npos) << last;
    // The closing line's time is the run's, as a clock outside sees it.
    const double said = atof(last.substr(last.find(" in ") + 4).c_str());
    EXPECT_TRUE(said >= 0.0 && said <= r.seconds + 0.1) << last << " for a run of " << r.seconds << " s";
    int drawn = 0;
    for (const std::string& part : redraws(bars.substr(0, last_erase))) {
        EXPECT_LE((int)part.size(), width - 1) << width << " columns: '" << part << "'";
        drawn += part.empty() ? 0 : 1;
        // A time left is an estimate, but never of another order than the
        // whole run (M:SS, the run itself taking seconds).
        const size_t left = part.find(" left");
        if (left == std::string::npos)
            continue;
        const size_t start = part.rfind(' ', left - 1) + 1;
        const std::string shown = part.substr(start, left - start);
        const size_t colon = shown.find(':');
        ASSERT_NE(colon, std::string::npos) << part;
        const double seconds = atof(shown.substr(0, colon).c_str()) * 60 + atof(shown.substr(colon + 1).c_str());
        EXPECT_EQ(shown.size() - colon, 3u) << part;
        EXPECT_LE(seconds, 30 * r.seconds + 5) << "'" << part << "' in a run of " << r.seconds << " s";
    }
    EXPECT_GT(drawn, 0) << "no bar drawn: " << r.seen;
}

}  // namespace

TEST(ProgressOnATerminal, FitsAtEveryWidth)
{
    ScratchDir dir;
    const unsigned short widths[] = {20, 50, 80, 200};
    for (const unsigned short width : widths) {
        SCOPED_TRACE(width);
        const TerminalRun r = run_on_terminal(MAP, {"--current", "20:40:0.5", "--strength", "30", "-j", "2",
                                                    "--no-heat-map", "-o", dir / "m.tsv"}, width);
        expect_fitting_bar(r, width, "ondrel-map: 41 points in ");
        if (width >= 50) {
            EXPECT_NE(r.seen.find("/41 points"), std::string::npos) << r.seen;
        }
        EXPECT_EQ(lines_of(read_file(dir / "m.tsv")).size(), 42u);
    }
}

// The tools that run sweeps show the same bar and closing line.
TEST(ProgressOnATerminal, SweepsAndAccuracyToo)
{
    expect_fitting_bar(run_on_terminal(SWEEPS, {"8"}, 50), 50, "ondrel-sweeps: 8 sweeps in ");
    expect_fitting_bar(run_on_terminal(ACCURACY, {"--tsv", "3"}, 50), 50, "ondrel-accuracy: 3 sweeps in ");
}

// After a resize to 30 columns, every later redraw fits the new width.
TEST(ProgressOnATerminal, FollowsAResize)
{
    ScratchDir dir;
    const TerminalRun r = run_on_terminal(MAP, {"--current", "0:40:0.5", "--strength", "30", "-j", "1",
                                                "--no-heat-map", "-o", dir / "m.tsv"}, 120, 30);
    const size_t mark = r.seen.find('\f');
    ASSERT_NE(mark, std::string::npos) << r.seen;
    std::string after = r.seen.substr(mark + 1);
    after = after.substr(0, after.rfind("\r\033[K"));
    // Redraws already on their way when the size changed may be wide; from
    // the first narrow one on, all are.
    bool narrow = false;
    int narrow_count = 0;
    for (const std::string& part : redraws(after)) {
        if (part.empty())
            continue;
        narrow = narrow || part.size() <= 29;
        if (narrow) {
            EXPECT_LE(part.size(), 29u) << "a redraw after the resize is wider: '" << part << "'";
            ++narrow_count;
        }
    }
    EXPECT_GT(narrow_count, 0) << "the bar never followed the resize: " << after;
    EXPECT_EQ(r.status, 0);
}

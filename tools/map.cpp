// ondrel-map: the network's activity over a grid of the two run settings.
//
//   ondrel-map [--current FROM:TO:STEP] [--strength FROM:TO:STEP]
//              [--output FILE] [--heat-map FILE | --no-heat-map]
//              [--jobs N] [--shard K/N]
//   ondrel-map --merge [grid options] [--output FILE] SHARD...
//
// Each point of the grid is the first sweep of a fresh start of the program
// with the point's input current and synaptic strength: exactly what
// `ondrel-sweeps --current C --strength S 1` prints. Every point is a fresh
// run with a generator of its own (start_run), so a point's result does not
// depend on which worker process ran it, in which order, or how many workers
// there are.
//
// The TSV has a header line and one row per point, current outer and strength
// inner, written as the points finish in that order, to a temporary name
// renamed at the end; a heat map of spikes per neuron is drawn from it with
// gnuplot. A shard is every N-th point, starting at the K-th; the merge checks
// that the shards hold every point of the grid exactly once.
//
// Exit status: 0 done, 1 a failure while working (a write, a worker, gnuplot),
// 2 bad usage or bad input (nothing that looks complete is left behind).
#include "model/neuron.h"
#include "model/run.h"
#include "tools/cli.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// More points than this is a mistake in the ranges, not a map.
static const long MAX_POINTS = 10000000;
// Worker processes at most; their results wait in one pipe.
static const long MAX_JOBS = 256;
// Progress is redrawn at most this often, in seconds.
static const double PROGRESS_PERIOD = 0.2;

static const char HEADER[] =
    "current\tstrength\tevents_per_neuron\tspikes_per_neuron\tinhibitory_spikes_per_neuron\t"
    "excitatory_spikes_per_neuron\tevents\tspikes\thash\n";
static const int COLUMNS = 9;

static const char HELP[] =
    "Usage: ondrel-map [OPTION]...\n"
    "  or:  ondrel-map --merge [OPTION]... SHARD...\n"
    "Run the first sweep of a fresh start at every point of a grid of input\n"
    "current and synaptic strength, over all the CPUs, and write a TSV of what\n"
    "each did and a heat map (PNG) of the spikes per neuron.\n"
    "\n"
    "  --current FROM:TO:STEP   the currents, FROM to TO inclusive (default 0:60:2);\n"
    "                           a single number is a one-value range\n"
    "  --strength FROM:TO:STEP  the synaptic strengths (default 0:60:2)\n"
    "  -o, --output FILE        the TSV (default map.tsv; map-K-of-N.tsv for a\n"
    "                           shard); '-' is standard output\n"
    "  --heat-map FILE          the heat map (default: the TSV's name with .png\n"
    "                           for .tsv)\n"
    "  --no-heat-map            write no heat map\n"
    "  -j, --jobs N             worker processes at once (default: the CPUs this\n"
    "                           process may run on)\n"
    "  --shard K/N              run only shard K of N (every N-th point from the\n"
    "                           K-th) and write its TSV; no heat map\n"
    "  --merge                  run nothing: read the SHARD files of the same grid,\n"
    "                           check that they hold every point exactly once, and\n"
    "                           write the map and heat map\n"
    "  -h, --help               print this help and exit\n"
    "\n"
    "Columns: current, strength, events_per_neuron, spikes_per_neuron,\n"
    "inhibitory_spikes_per_neuron, excitatory_spikes_per_neuron, and as\n"
    "`ondrel-sweeps --current C --strength S 1` prints them: events, spikes,\n"
    "hash. A progress bar is shown on standard error when it is a terminal\n"
    "(and the TSV does not go to a terminal).\n"
    "\n"
    "Exit status: 0 done, 1 a failure while working, 2 bad usage or bad input.\n";

// One axis of the grid: the text it came from and its 32-bit values.
struct Axis {
    std::string text;
    std::vector<float> values;
};

// What the command line asks for.
struct Request {
    Axis current{"0:60:2", {}};
    Axis strength{"0:60:2", {}};
    std::string output;          // empty: the default name
    std::string heat_map;        // empty: the default name
    bool no_heat_map = false;
    long jobs = 0;               // 0: the CPUs available
    long shard = 1, shards = 1;  // shard K of N
    bool sharded = false;
    bool merge = false;
    std::vector<std::string> inputs;  // the merge's shard files
};

// What one point's sweep did.
struct PointResult {
    int64_t local = -1;  // the point's place among those this run computes
    int32_t events = 0;
    int32_t spikes = 0;
    int32_t inhibitory_spikes = 0;
    int32_t excitatory_spikes = 0;
    uint64_t hash = 0;
};

// Temporary files to remove if the run is cut short; written before any
// signal can ask for them, read by the handler.
static char temporary_tsv[4096];
static char temporary_png[4096];

// Removes the temporary files (safe in a signal handler).
static void remove_temporaries()
{
    if (temporary_tsv[0])
        unlink(temporary_tsv);
    if (temporary_png[0])
        unlink(temporary_png);
}

// On SIGINT, SIGTERM or SIGHUP: no half-written file stays, then the signal
// ends the process as it would have.
static void on_fatal_signal(int sig)
{
    remove_temporaries();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Installs on_fatal_signal for the signals that end a run.
static void remove_temporaries_on_signals()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

// Reads a finite number for a range; exits with the reason.
static double range_number(const std::string& option, const std::string& part, const char* name)
{
    float check = 0.0f;
    std::string why;
    if (!parse_finite_float(part.c_str(), check, why))
        usage_error(option + ": " + name + " " + why);
    return strtod(part.c_str(), nullptr);
}

// Reads FROM:TO:STEP (or one number) into the axis; exits with the reason.
static void read_axis(const std::string& option, const char* text, Axis& axis)
{
    const std::string range = text;
    axis.text = range;
    axis.values.clear();
    const size_t first = range.find(':');
    if (first == std::string::npos) {
        axis.values.push_back((float)range_number(option, range, "the value"));
        return;
    }
    const size_t second = range.find(':', first + 1);
    if (second == std::string::npos || range.find(':', second + 1) != std::string::npos)
        usage_error(option + ": '" + range + "' is not FROM:TO:STEP");
    const double from = range_number(option, range.substr(0, first), "FROM");
    const double to = range_number(option, range.substr(first + 1, second - first - 1), "TO");
    const double step = range_number(option, range.substr(second + 1), "STEP");
    if (!(step > 0.0))
        usage_error(option + ": the step " + range.substr(second + 1) + " is not above 0");
    if (to < from)
        usage_error(option + ": the range " + range + " is reversed (TO is below FROM)");
    // A step a little short of landing on TO still reaches it.
    const double count = std::floor((to - from) / step + 1e-9) + 1.0;
    if (count > (double)MAX_POINTS)
        usage_error(option + ": " + range + " has more than " + std::to_string(MAX_POINTS) + " values");
    for (long k = 0; k < (long)count; ++k) {
        const float value = (float)(from + (double)k * step);
        if (!axis.values.empty() && !(value > axis.values.back()))
            usage_error(option + ": the step " + range.substr(second + 1) +
                        " is too small: two values of " + range + " are the same 32-bit float (" +
                        float_text(value) + ")");
        axis.values.push_back(value);
    }
}

// Reads K/N for --shard; exits with the reason.
static void read_shard(const char* text, Request& request)
{
    const std::string value = text;
    const size_t slash = value.find('/');
    if (slash == std::string::npos)
        usage_error("--shard: '" + value + "' is not K/N");
    std::string why;
    if (!parse_count(value.substr(slash + 1).c_str(), MAX_POINTS, request.shards, why))
        usage_error("--shard: N " + why);
    const std::string k = value.substr(0, slash);
    long shard = 0;
    if (!parse_count(k.c_str(), MAX_POINTS, shard, why))
        usage_error("--shard: K " + why);
    if (shard > request.shards)
        usage_error("--shard: shard " + k + " is out of range 1 to " + std::to_string(request.shards));
    request.shard = shard;
    request.sharded = true;
}

// Reads the command line; exits with a reason on anything it cannot take.
static Request read_arguments(int argc, char** argv)
{
    Request request;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (options_ended || arg[0] != '-' || arg[1] == '\0') {
            request.inputs.push_back(arg);
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (is_help(arg)) {
            print_help_and_exit(HELP);
        } else if (option_value("--current", argc, argv, i, value)) {
            read_axis("--current", value, request.current);
        } else if (option_value("--strength", argc, argv, i, value)) {
            read_axis("--strength", value, request.strength);
        } else if (option_value("--output", argc, argv, i, value) || option_value("-o", argc, argv, i, value)) {
            if (*value == '\0')
                usage_error("--output: the file name is empty");
            request.output = value;
        } else if (option_value("--heat-map", argc, argv, i, value)) {
            if (*value == '\0')
                usage_error("--heat-map: the file name is empty");
            request.heat_map = value;
        } else if (strcmp(arg, "--no-heat-map") == 0) {
            request.no_heat_map = true;
        } else if (option_value("--jobs", argc, argv, i, value) || option_value("-j", argc, argv, i, value)) {
            std::string why;
            if (!parse_count(value, MAX_JOBS, request.jobs, why))
                usage_error("--jobs: " + why);
        } else if (option_value("--shard", argc, argv, i, value)) {
            read_shard(value, request);
        } else if (strcmp(arg, "--merge") == 0) {
            request.merge = true;
        } else {
            usage_error("unknown option '" + std::string(arg) + "'");
        }
    }
    if (request.current.values.empty())
        read_axis("--current", request.current.text.c_str(), request.current);
    if (request.strength.values.empty())
        read_axis("--strength", request.strength.text.c_str(), request.strength);
    const double points = (double)request.current.values.size() * (double)request.strength.values.size();
    if (points > (double)MAX_POINTS)
        usage_error("the grid has more than " + std::to_string(MAX_POINTS) + " points");

    if (request.merge) {
        if (request.sharded)
            usage_error("--merge and --shard do not go together");
        if (request.inputs.empty())
            usage_error("--merge needs the shard files to merge");
    } else if (!request.inputs.empty()) {
        usage_error("unexpected argument '" + request.inputs[0] + "' (shard files go with --merge)");
    }
    if (request.sharded && !request.heat_map.empty())
        usage_error("--heat-map: a shard is part of a map; draw the heat map when merging");
    if (request.no_heat_map && !request.heat_map.empty())
        usage_error("--heat-map and --no-heat-map do not go together");
    if (request.output.empty())
        request.output = request.sharded ? "map-" + std::to_string(request.shard) + "-of-" +
                                               std::to_string(request.shards) + ".tsv"
                                         : "map.tsv";
    if (request.sharded || (request.output == "-" && request.heat_map.empty()))
        request.no_heat_map = true;
    if (request.output == "-" && !request.no_heat_map)
        usage_error("--heat-map is drawn from the TSV file; give --output FILE");
    if (!request.no_heat_map && request.heat_map.empty()) {
        const std::string& out = request.output;
        const bool tsv = out.size() > 4 && out.compare(out.size() - 4, 4, ".tsv") == 0;
        request.heat_map = (tsv ? out.substr(0, out.size() - 4) : out) + ".png";
    }
    if (!request.no_heat_map && request.heat_map == request.output)
        usage_error("--heat-map: the heat map and the TSV are the same file " + request.output);
    return request;
}

// True when an executable named name is on the PATH.
static bool on_path(const char* name)
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Creates a temporary file beside path; keeps its name in slot for the
// clean-up. Exits with status 2 if it cannot (the output is unwritable).
static FILE* create_temporary(const std::string& path, char* slot, const char* option)
{
    std::string name = path + ".partXXXXXX";
    if (name.size() >= sizeof temporary_tsv)
        usage_error(std::string(option) + ": the file name is too long");
    // No signal between the file's creation and the note of its name.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &before);
    const int fd = mkstemp(&name[0]);
    const int error = errno;
    if (fd >= 0)
        memcpy(slot, name.c_str(), name.size() + 1);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0)
        usage_error(std::string(option) + ": cannot create " + path + ": " + strerror(error));
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* file = fdopen(fd, "w");
    if (!file)
        fatal("cannot write " + name + ": " + strerror(errno));
    return file;
}

// Gives a finished temporary file its real name.
static void rename_temporary(char* slot, const std::string& path)
{
    if (rename(slot, path.c_str()) != 0)
        fatal("cannot rename " + std::string(slot) + " to " + path + ": " + strerror(errno));
    slot[0] = '\0';
}

// The first sweep of a fresh start at these settings, as the program runs it.
static PointResult run_point(float input_current, float syn_strength)
{
    static Network network;
    Generator random;
    start_run(network, random);
    const SweepValues v = run_sweep(network, random, input_current, syn_strength);
    PointResult result;
    result.hash = v.hash;
    result.events = v.events;
    result.spikes = v.spikes;
    for (int i = 0; i < NEURON_COUNT; ++i)
        (is_inhibitory(i) ? result.inhibitory_spikes : result.excitatory_spikes) += network[i].spike_count;
    return result;
}

// The TSV row of a point.
static std::string point_row(float current, float strength, const PointResult& r)
{
    char numbers[256];
    snprintf(numbers, sizeof numbers, "\t%.3f\t%.3f\t%.3f\t%.5f\t%d\t%d\t%016llx\n",
             r.events / (double)NEURON_COUNT, r.spikes / (double)NEURON_COUNT,
             r.inhibitory_spikes / (double)INHIBITORY_COUNT,
             r.excitatory_spikes / (double)(NEURON_COUNT - INHIBITORY_COUNT), (int)r.events,
             (int)r.spikes, (unsigned long long)r.hash);
    return float_text(current) + "\t" + float_text(strength) + numbers;
}

// Seconds on a monotonic clock.
static double now_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// A progress bar with the time left, on standard error when it is a terminal.
struct Progress {
    bool shown = false;
    long total = 0;
    double start = 0.0;
    double last = -1.0;
};

// Starts the bar if standard error is a terminal, unless the rows go to that
// terminal too (the bar would cover them).
static Progress start_progress(long total, bool rows_on_stdout)
{
    Progress p;
    p.shown = isatty(STDERR_FILENO) == 1 && total > 0 && !(rows_on_stdout && isatty(STDOUT_FILENO) == 1);
    p.total = total;
    p.start = now_seconds();
    return p;
}

// Redraws the bar after done points (at most every PROGRESS_PERIOD).
static void show_progress(Progress& p, long done)
{
    if (!p.shown)
        return;
    const double now = now_seconds();
    if (done < p.total && now - p.last < PROGRESS_PERIOD)
        return;
    p.last = now;
    const int width = 30;
    const int filled = (int)((double)width * (double)done / (double)p.total);
    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    const double elapsed = now - p.start;
    char left[64] = "";
    if (done > 0 && done < p.total) {
        const long seconds = (long)std::ceil(elapsed / (double)done * (double)(p.total - done));
        snprintf(left, sizeof left, ", %ld:%02ld left", seconds / 60, seconds % 60);
    }
    fprintf(stderr, "\r[%s] %3d%% %ld/%ld points%s\033[K", bar,
            (int)(100.0 * (double)done / (double)p.total), done, p.total, left);
    fflush(stderr);
}

// Takes the bar off the terminal.
static void end_progress(Progress& p)
{
    if (p.shown) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
}

// The number of CPUs this process may run on.
static long available_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

// The body of a worker: runs one point and sends its result up the pipe.
[[noreturn]] static void worker(pid_t parent, int pipe_out, int64_t local, float current, float strength)
{
    // A worker never outlives the run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, SIG_DFL);
    PointResult result = run_point(current, strength);
    result.local = local;
    // One record is far below PIPE_BUF, so it arrives whole.
    const ssize_t written = write(pipe_out, &result, sizeof result);
    _exit(written == (ssize_t)sizeof result ? 0 : 1);
}

// Says how a worker ended, for a failure message.
static std::string how_it_ended(int status)
{
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

// The points this run computes: every shards-th from shard - 1, in grid order.
static std::vector<long> points_of_shard(long total, long shard, long shards)
{
    std::vector<long> points;
    for (long p = shard - 1; p < total; p += shards)
        points.push_back(p);
    return points;
}

// Runs the points over the workers and writes their rows, in order, as they
// become ready.
static void run_points(const Request& request, const std::vector<long>& points, FILE* out,
                       const std::string& out_name)
{
    const std::vector<float>& currents = request.current.values;
    const std::vector<float>& strengths = request.strength.values;
    const long count = (long)points.size();
    const auto current_of = [&](long p) { return currents[(size_t)p / strengths.size()]; };
    const auto strength_of = [&](long p) { return strengths[(size_t)p % strengths.size()]; };
    long jobs = request.jobs > 0 ? request.jobs : available_cpus();
    if (jobs > MAX_JOBS)
        jobs = MAX_JOBS;

    int results[2];
    if (pipe(results) != 0)
        fatal(std::string("cannot make a pipe: ") + strerror(errno));
    fcntl(results[0], F_SETFL, fcntl(results[0], F_GETFL) | O_NONBLOCK);
    fcntl(results[0], F_SETFD, FD_CLOEXEC);
    fcntl(results[1], F_SETFD, FD_CLOEXEC);

    std::vector<PointResult> done_results((size_t)count);
    std::vector<char> received((size_t)count, 0);
    std::vector<std::pair<pid_t, long>> running;  // worker, local point
    const pid_t self = getpid();
    long next = 0, finished = 0, written = 0;
    Progress progress = start_progress(count, out == stdout);
    show_progress(progress, 0);
    while (finished < count) {
        while ((long)running.size() < jobs && next < count) {
            const long p = points[(size_t)next];
            const pid_t pid = fork();
            if (pid < 0)
                fatal(std::string("cannot start a worker: ") + strerror(errno));
            if (pid == 0)
                worker(self, results[1], next, current_of(p), strength_of(p));
            running.push_back({pid, next});
            ++next;
        }
        int status = 0;
        pid_t pid;
        do
            pid = waitpid(-1, &status, 0);
        while (pid < 0 && errno == EINTR);
        if (pid < 0)
            fatal(std::string("cannot wait for the workers: ") + strerror(errno));
        long local = -1;
        for (size_t w = 0; w < running.size(); ++w)
            if (running[w].first == pid) {
                local = running[w].second;
                running[w] = running.back();
                running.pop_back();
                break;
            }
        if (local < 0)
            continue;  // not one of ours
        // Every record a worker wrote is in the pipe before it ends.
        PointResult batch[64];
        for (;;) {
            const ssize_t got = read(results[0], batch, sizeof batch);
            if (got <= 0)
                break;
            for (size_t r = 0; r < (size_t)got / sizeof(PointResult); ++r) {
                const int64_t l = batch[r].local;
                if (l >= 0 && l < count) {
                    done_results[(size_t)l] = batch[r];
                    received[(size_t)l] = 1;
                }
            }
        }
        const long p = points[(size_t)local];
        const std::string where = "current " + float_text(current_of(p)) + " strength " +
                                  float_text(strength_of(p));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fatal("the worker for the point at " + where + " " + how_it_ended(status));
        if (!received[(size_t)local])
            fatal("the worker for the point at " + where + " ended without a result");
        ++finished;
        // The rows go out in grid order as soon as all before them are done.
        bool wrote = false;
        while (written < count && received[(size_t)written]) {
            const long q = points[(size_t)written];
            const std::string row = point_row(current_of(q), strength_of(q), done_results[(size_t)written]);
            write_all(out, row.data(), row.size(), out_name.c_str());
            ++written;
            wrote = true;
        }
        if (wrote)
            flush_or_fail(out, out_name.c_str());
        show_progress(progress, finished);
    }
    end_progress(progress);
    close(results[0]);
    close(results[1]);
}

// Escapes a file name for a double-quoted gnuplot string.
static std::string gnuplot_string(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Draws the heat map of spikes per neuron from the finished TSV with gnuplot,
// to a temporary name renamed at the end.
static void draw_heat_map(const Request& request)
{
    FILE* probe = create_temporary(request.heat_map, temporary_png, "--heat-map");
    fclose(probe);
    const size_t currents = request.current.values.size();
    const size_t strengths = request.strength.values.size();
    std::string script =
        "set terminal png size 900,760\n"
        "set output " + gnuplot_string(temporary_png) + "\n"
        "set datafile separator \"\\t\"\n"
        "set title \"Spikes per neuron in the first sweep of a fresh start\"\n"
        "set xlabel \"input current\"\n"
        "set ylabel \"synaptic strength\"\n"
        "set cblabel \"spikes per neuron\"\n"
        "set palette rgbformulae 33,13,10\n"
        "set tics out\n";
    const std::string data = gnuplot_string(request.output);
    if (currents > 1 && strengths > 1) {
        script += "set xrange [*:*] noextend\nset yrange [*:*] noextend\n"
                  "plot " + data + " skip 1 using 1:2:4 with image notitle\n";
    } else if (strengths == 1) {
        // One strength: a curve over the currents.
        script += "set ylabel \"spikes per neuron (strength " + float_text(request.strength.values[0]) +
                  ")\"\nplot " + data + " skip 1 using 1:4 with linespoints notitle\n";
    } else {
        script += "set xlabel \"synaptic strength\"\nset ylabel \"spikes per neuron (current " +
                  float_text(request.current.values[0]) + ")\"\nplot " + data +
                  " skip 1 using 2:4 with linespoints notitle\n";
    }
    FILE* gnuplot = popen("gnuplot", "w");
    if (!gnuplot)
        fatal(std::string("cannot start gnuplot: ") + strerror(errno));
    fputs(script.c_str(), gnuplot);
    const int status = pclose(gnuplot);
    struct stat info;
    if (status != 0 || stat(temporary_png, &info) != 0 || info.st_size == 0)
        fatal("gnuplot could not draw the heat map (the TSV " + request.output + " is complete)");
    rename_temporary(temporary_png, request.heat_map);
}

// Splits a line at tabs.
static std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// The index of value on an axis, or -1 if it is not one of its values.
static long axis_index(const std::vector<float>& values, float value)
{
    size_t low = 0, high = values.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (values[mid] < value)
            low = mid + 1;
        else
            high = mid;
    }
    return low < values.size() && values[low] == value ? (long)low : -1;
}

// Reads the shard files into rows by point; exits with status 2 on a file
// that is not a shard of this grid, a point twice or a point missing.
static std::vector<std::string> read_shards(const Request& request)
{
    const std::vector<float>& currents = request.current.values;
    const std::vector<float>& strengths = request.strength.values;
    const long total = (long)(currents.size() * strengths.size());
    std::vector<std::string> rows((size_t)total);
    std::vector<std::pair<int, long>> seen((size_t)total, {-1, 0});  // file, line
    const std::string grid = "--current " + request.current.text + " --strength " + request.strength.text;
    for (size_t f = 0; f < request.inputs.size(); ++f) {
        const std::string& name = request.inputs[f];
        std::ifstream in(name, std::ios::binary);
        if (!in)
            usage_error("cannot read " + name + ": " + strerror(errno));
        std::string line;
        long number = 0;
        bool header = false;
        while (std::getline(in, line)) {
            ++number;
            const std::string at = name + " line " + std::to_string(number);
            if (in.eof())
                usage_error(at + " is cut short (no end of line)");
            if (!header) {
                if (line + "\n" != HEADER)
                    usage_error(name + " is not a map: its first line is not the map's header");
                header = true;
                continue;
            }
            const std::vector<std::string> fields = split_tabs(line);
            if ((int)fields.size() != COLUMNS)
                usage_error(at + " has " + std::to_string(fields.size()) + " fields, not " +
                            std::to_string(COLUMNS));
            float current = 0.0f, strength = 0.0f;
            std::string why;
            if (!parse_finite_float(fields[0].c_str(), current, why))
                usage_error(at + ": the current " + why);
            if (!parse_finite_float(fields[1].c_str(), strength, why))
                usage_error(at + ": the strength " + why);
            const long ci = axis_index(currents, current), si = axis_index(strengths, strength);
            if (ci < 0 || si < 0)
                usage_error(at + ": the point at current " + fields[0] + " strength " + fields[1] +
                            " is not on the grid " + grid);
            const long p = ci * (long)strengths.size() + si;
            if (seen[(size_t)p].first >= 0)
                usage_error("the point at current " + fields[0] + " strength " + fields[1] +
                            " is in " + request.inputs[(size_t)seen[(size_t)p].first] + " (line " +
                            std::to_string(seen[(size_t)p].second) + ") and again in " + at);
            seen[(size_t)p] = {(int)f, number};
            rows[(size_t)p] = line + "\n";
        }
        if (in.bad())
            usage_error("cannot read " + name + ": " + strerror(errno));
        if (!header)
            usage_error(name + " is empty, not a map");
    }
    long missing = 0, first = -1;
    for (long p = 0; p < total; ++p)
        if (seen[(size_t)p].first < 0) {
            ++missing;
            if (first < 0)
                first = p;
        }
    if (missing > 0)
        usage_error(std::to_string(missing) + " of the " + std::to_string(total) +
                    " points of the grid " + grid + " are missing, the first at current " +
                    float_text(currents[(size_t)first / strengths.size()]) + " strength " +
                    float_text(strengths[(size_t)first % strengths.size()]));
    return rows;
}

int main(int argc, char** argv)
{
    set_tool_name("ondrel-map");
    const Request request = read_arguments(argc, argv);
    if (!request.no_heat_map && !on_path("gnuplot"))
        usage_error("gnuplot is not installed (package gnuplot-nox); give --no-heat-map for the TSV alone");

    // The merge reads and checks everything before it creates a file.
    std::vector<std::string> merged;
    if (request.merge)
        merged = read_shards(request);

    remove_temporaries_on_signals();
    set_failure_cleanup(remove_temporaries);
    const bool to_stdout = request.output == "-";
    const std::string out_name = to_stdout ? "standard output" : request.output;
    FILE* out = to_stdout ? stdout : create_temporary(request.output, temporary_tsv, "--output");
    if (!request.no_heat_map) {
        // Found unwritable now rather than after the whole run.
        FILE* probe = create_temporary(request.heat_map, temporary_png, "--heat-map");
        fclose(probe);
        unlink(temporary_png);
        temporary_png[0] = '\0';
    }
    write_all(out, HEADER, sizeof HEADER - 1, out_name.c_str());
    flush_or_fail(out, out_name.c_str());

    if (request.merge) {
        for (const std::string& row : merged)
            write_all(out, row.data(), row.size(), out_name.c_str());
    } else {
        const long total = (long)(request.current.values.size() * request.strength.values.size());
        run_points(request, points_of_shard(total, request.shard, request.shards), out, out_name);
    }
    if (to_stdout) {
        close_or_fail(stdout, out_name.c_str());
    } else {
        close_or_fail(out, out_name.c_str());
        rename_temporary(temporary_tsv, request.output);
    }
    if (!request.no_heat_map)
        draw_heat_map(request);
    set_failure_cleanup(nullptr);
    return 0;
}

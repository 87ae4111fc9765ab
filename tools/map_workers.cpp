// ondrel-map's workers: one process per point, each a fresh run with a
// generator of its own (start_run), so that every point starts from the
// generator's first state as the program does, whatever worker runs it and
// in whatever order. A worker sends its result up a pipe and exits.
#include "tools/map.h"

#include "model/neuron.h"
#include "model/run.h"
#include "tools/output.h"
#include "tools/progress.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The first sweep of a fresh start at these settings, as the program runs it.
PointResult run_point(float input_current, float syn_strength)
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

// The number of CPUs this process may run on.
long available_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

// The body of a worker: runs one point and sends its result up the pipe.
[[noreturn]] void worker(pid_t parent, int pipe_out, int64_t local, float current, float strength)
{
    // A worker never outlives the run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    PointResult result = run_point(current, strength);
    result.local = local;
    // One record is far below PIPE_BUF, so it arrives whole.
    const ssize_t written = write(pipe_out, &result, sizeof result);
    _exit(written == (ssize_t)sizeof result ? 0 : 1);
}

// Says how a worker ended, for a failure message.
std::string how_it_ended(int status)
{
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

// The workers of a run and what they have sent.
struct Pool {
    const MapRequest& request;
    std::vector<long> points;  // the grid points this run computes, in order
    int pipe_in = -1, pipe_out = -1;
    std::vector<std::pair<pid_t, long>> running;  // worker, local point
    std::vector<PointResult> results;
    std::vector<char> received;
    long next = 0, finished = 0, written = 0;
};

float current_of(const Pool& pool, long p)
{
    return pool.request.current.values[(size_t)p / pool.request.strength.values.size()];
}

float strength_of(const Pool& pool, long p)
{
    return pool.request.strength.values[(size_t)p % pool.request.strength.values.size()];
}

// Makes the pipe the workers send their results up.
void open_pipe(Pool& pool)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fatal(std::string("cannot make a pipe: ") + strerror(errno));
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    pool.pipe_in = fds[0];
    pool.pipe_out = fds[1];
}

// Starts the worker of the next point.
void start_worker(Pool& pool)
{
    const long p = pool.points[(size_t)pool.next];
    const pid_t parent = getpid();
    const pid_t pid = start_child();
    if (pid < 0)
        fatal(std::string("cannot start a worker: ") + strerror(errno));
    if (pid == 0)
        worker(parent, pool.pipe_out, pool.next, current_of(pool, p), strength_of(pool, p));
    pool.running.push_back({pid, pool.next});
    ++pool.next;
}

// Takes every result in the pipe.
void collect_results(Pool& pool)
{
    PointResult batch[64];
    for (;;) {
        const ssize_t got = read(pool.pipe_in, batch, sizeof batch);
        if (got <= 0)
            return;
        for (size_t r = 0; r < (size_t)got / sizeof(PointResult); ++r) {
            const int64_t l = batch[r].local;
            if (l >= 0 && l < (int64_t)pool.points.size()) {
                pool.results[(size_t)l] = batch[r];
                pool.received[(size_t)l] = 1;
            }
        }
    }
}

// Waits for a worker to end and checks that it sent its result; exits with
// status 1 naming the point if not.
void wait_for_worker(Pool& pool)
{
    int status = 0;
    const pid_t pid = wait_for_child(-1, status);
    if (pid < 0)
        fatal(std::string("cannot wait for the workers: ") + strerror(errno));
    long local = -1;
    for (size_t w = 0; w < pool.running.size(); ++w)
        if (pool.running[w].first == pid) {
            local = pool.running[w].second;
            pool.running[w] = pool.running.back();
            pool.running.pop_back();
            break;
        }
    if (local < 0)
        return;  // not one of ours
    // Every record a worker wrote is in the pipe before it ends.
    collect_results(pool);
    const long p = pool.points[(size_t)local];
    const std::string where = "current " + float_text(current_of(pool, p)) + " strength " +
                              float_text(strength_of(pool, p));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fatal("the worker for the point at " + where + " " + how_it_ended(status));
    if (!pool.received[(size_t)local])
        fatal("the worker for the point at " + where + " ended without a result");
    ++pool.finished;
}

// Writes the rows that are ready: in grid order, as soon as all before them are in.
void write_ready_rows(Pool& pool, Output& out)
{
    bool wrote = false;
    while (pool.written < (long)pool.points.size() && pool.received[(size_t)pool.written]) {
        const long q = pool.points[(size_t)pool.written];
        output_write(out, point_row(current_of(pool, q), strength_of(pool, q), pool.results[(size_t)pool.written]));
        ++pool.written;
        wrote = true;
    }
    if (wrote)
        output_flush(out);
}

}  // namespace

std::vector<PointResult> run_points(const MapRequest& request, Output& out, Progress& progress)
{
    Pool pool{request, {}, -1, -1, {}, {}, {}, 0, 0, 0};
    for (long p = request.shard - 1; p < grid_points(request); p += request.shards)
        pool.points.push_back(p);
    const long count = (long)pool.points.size();
    long jobs = request.jobs > 0 ? request.jobs : available_cpus();
    if (jobs > MAX_JOBS)
        jobs = MAX_JOBS;
    pool.results.assign((size_t)count, PointResult());
    pool.received.assign((size_t)count, 0);
    open_pipe(pool);

    progress = start_progress(count, "points", out.is_stdout && isatty(STDOUT_FILENO) == 1);
    show_progress(progress, 0);
    while (pool.finished < count) {
        while ((long)pool.running.size() < jobs && pool.next < count)
            start_worker(pool);
        wait_for_worker(pool);
        write_ready_rows(pool, out);
        show_progress(progress, pool.finished);
    }
    close(pool.pipe_in);
    close(pool.pipe_out);
    return pool.results;
}

// The map's points on a pool of threads.
#include "tools/map_runner.h"

#include "model/run.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A network on the heap, for a thread's or a call's points.
struct NetworkBox {
    Network network;
};

// What the threads of one map share.
struct Pool {
    Pool(const MapRun& r, std::vector<PointResult>& out) : run(r), results(out), done((size_t)r.count, 0) {}
    const MapRun& run;
    std::vector<PointResult>& results;
    std::vector<char> done;           // done[k]: point k's result is in
    std::atomic<long> next{0};        // the next point to hand out
    std::atomic<bool> stopping{false};
    std::mutex lock;                  // guards done, finished and the results' writes
    std::condition_variable changed;  // a point is done, or a thread has ended
    long finished = 0;
    long running = 0;                 // threads that have not ended
};

// The body of a thread: the next point, until there is none or a stop.
void work(Pool& pool)
{
    const std::unique_ptr<NetworkBox> box(new NetworkBox());
    for (;;) {
        const long k = pool.next.fetch_add(1);
        if (k >= pool.run.count || pool.stopping.load())
            break;
        const PointResult result = run_map_point(box->network, pool.run.point(k));
        const std::lock_guard<std::mutex> held(pool.lock);
        pool.results[(size_t)k] = result;
        pool.done[(size_t)k] = 1;
        ++pool.finished;
        pool.changed.notify_one();
    }
    const std::lock_guard<std::mutex> held(pool.lock);
    --pool.running;
    pool.changed.notify_one();
}

// Every signal but those of a program error, which belong to the thread
// that made it.
sigset_t signals_for_the_caller()
{
    sigset_t set;
    sigfillset(&set);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigdelset(&set, sig);
    return set;
}

// Starts the threads with the caller's signals blocked in them; false with
// the reason when not even one could be started.
bool start_threads(Pool& pool, std::vector<std::thread>& threads, std::string& why)
{
    const sigset_t blocked = signals_for_the_caller();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    for (long t = 0; t < pool.run.jobs; ++t) {
        {
            const std::lock_guard<std::mutex> held(pool.lock);
            ++pool.running;
        }
        try {
            threads.emplace_back(work, std::ref(pool));
        } catch (const std::system_error& e) {
            const std::lock_guard<std::mutex> held(pool.lock);
            --pool.running;
            if (threads.empty())
                why = std::string("cannot start a thread: ") + e.what();
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return !threads.empty();
}

// Waits on the caller's thread until every thread has ended, reporting as
// it goes; asks the threads to stop when the caller says so.
void follow(Pool& pool)
{
    long reported = -1, ready = 0;
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        while (ready < pool.run.count && pool.done[(size_t)ready])
            ++ready;
        const long finished = pool.finished;
        const bool over = pool.running == 0;
        held.unlock();
        if (finished != reported) {
            if (pool.run.ready)
                pool.run.ready(ready);
            if (pool.run.progress)
                pool.run.progress(finished);
            reported = finished;
        }
        if (!pool.stopping.load() && pool.run.stop && pool.run.stop())
            pool.stopping.store(true);
        held.lock();
        if (over)
            return;
        if (pool.finished == finished && pool.running > 0)
            pool.changed.wait_for(held, std::chrono::duration<double>(POLL_SECONDS));
    }
}

}  // namespace

PointResult run_map_point(Network& network, MapPoint point)
{
    Generator random;
    start_run(network, random, point.seed);
    const SweepValues v = run_sweep(network, random, point.input_current, point.syn_strength);
    PointResult result;
    result.hash = v.hash;
    result.events = v.events;
    result.spikes = v.spikes;
    for (int i = 0; i < NEURON_COUNT; ++i)
        (is_inhibitory(i) ? result.inhibitory_spikes : result.excitatory_spikes) += network[i].spike_count;
    return result;
}

PointResult run_map_point(MapPoint point)
{
    const std::unique_ptr<NetworkBox> box(new NetworkBox());
    return run_map_point(box->network, point);
}

bool run_map(const MapRun& run, std::vector<PointResult>& results, std::string& why)
{
    results.assign((size_t)run.count, PointResult());
    Pool pool(run, results);
    std::vector<std::thread> threads;
    threads.reserve((size_t)run.jobs);
    if (!start_threads(pool, threads, why))
        return false;
    follow(pool);
    for (std::thread& t : threads)
        t.join();
    return pool.finished == run.count;
}

long available_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

// The map's runner on its own: any number of threads gives every point what
// it gives alone, the callbacks come on the caller's thread in order, and a
// stop ends the map with at most one more point per thread. Built also with
// ThreadSanitizer (tools.map_runner_under_thread_sanitizer).
#include "tools/map_runner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Twelve points from quiet to busy (the busy steps read the shared table).
MapPoint point_of(long k)
{
    return {(float)(k % 4) * 30.0f, (float)(k / 4) * 30.0f};
}

void expect_same(const PointResult& got, const PointResult& want, long k)
{
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << "point " << k << ": hash " << got.hash << " against " << want.hash;
}

}  // namespace

TEST(MapRunner, AnyNumberOfThreadsGivesEveryPointWhatItGivesAlone)
{
    const long count = 12;
    std::vector<PointResult> alone;
    for (long k = 0; k < count; ++k)
        alone.push_back(run_map_point(point_of(k)));
    for (const long jobs : {1L, 3L, 12L, 20L}) {
        const std::thread::id caller = std::this_thread::get_id();
        long last_ready = 0, last_done = 0;
        bool in_order = true, on_caller = true;
        MapRun run;
        run.count = count;
        run.point = point_of;
        run.jobs = jobs;
        run.ready = [&](long ready) {
            in_order = in_order && ready >= last_ready && ready <= count;
            on_caller = on_caller && std::this_thread::get_id() == caller;
            last_ready = ready;
        };
        run.progress = [&](long done) {
            in_order = in_order && done >= last_done && done >= last_ready;
            on_caller = on_caller && std::this_thread::get_id() == caller;
            last_done = done;
        };
        std::vector<PointResult> results;
        std::string why;
        ASSERT_TRUE(run_map(run, results, why)) << jobs << " threads: " << why;
        ASSERT_EQ(results.size(), (size_t)count);
        for (long k = 0; k < count; ++k)
            expect_same(results[(size_t)k], alone[(size_t)k], k);
        EXPECT_EQ(last_ready, count) << jobs << " threads";
        EXPECT_EQ(last_done, count) << jobs << " threads";
        EXPECT_TRUE(in_order) << jobs << " threads";
        EXPECT_TRUE(on_caller) << jobs << " threads";
    }
}

// Asked to stop once a point is done: false, the points before the last
// ready one complete and right, and no thread takes a point after the stop.
TEST(MapRunner, AStopEndsTheMapWithAtMostOneMorePointPerThread)
{
    const long count = 1000, jobs = 3;
    long done = 0, ready = 0, done_at_stop = -1;
    MapRun run;
    run.count = count;
    run.point = point_of;
    run.jobs = jobs;
    run.ready = [&](long r) { ready = r; };
    run.progress = [&](long d) { done = d; };
    run.stop = [&] {
        if (done > 0 && done_at_stop < 0)
            done_at_stop = done;
        return done_at_stop >= 0;
    };
    std::vector<PointResult> results;
    std::string why;
    EXPECT_FALSE(run_map(run, results, why));
    ASSERT_GE(done_at_stop, 1);
    EXPECT_LE(done, done_at_stop + jobs);
    EXPECT_LT(done, count);
    EXPECT_GE(ready, 1);
    for (long k = 0; k < ready; ++k)
        expect_same(results[(size_t)k], run_map_point(point_of(k)), k);
}

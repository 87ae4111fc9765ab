// ondrel-map's points: those of the request's shard, run by the map's runner
// (tools/map_runner.h), their rows written in grid order as soon as all
// before them are in, the bar shown as they finish.
#include "tools/map_parts.h"

#include "tools/output.h"
#include "tools/progress.h"

#include <unistd.h>

std::vector<PointResult> run_points(const MapRequest& request, Output& out, Progress& progress)
{
    // The shard's points are the grid's K - 1, K - 1 + N, ...
    const long first = request.shard - 1, stride = request.shards;
    const long total = grid_points(request);
    MapRun run;
    run.count = total > first ? (total - first + stride - 1) / stride : 0;
    run.point = [&](long k) {
        return grid_point(request.current.values, request.strength.values, request.seeds, first + k * stride);
    };
    run.jobs = request.jobs > 0 ? request.jobs : available_cpus();
    if (run.jobs > MAX_JOBS)
        run.jobs = MAX_JOBS;

    std::vector<PointResult> results;
    long written = 0;
    run.ready = [&](long ready) {
        if (ready == written)
            return;
        for (; written < ready; ++written) {
            output_write(out, point_row(run.point(written), results[(size_t)written], request.seeds.seeded));
        }
        output_flush(out);
    };
    progress = start_progress(tool_name(), run.count, "points", out.is_stdout && isatty(STDOUT_FILENO) == 1);
    show_progress(progress, 0);
    run.progress = [&](long done) { show_progress(progress, done); };
    std::string why;
    if (!run_map(run, results, why))
        fatal(why);
    return results;
}

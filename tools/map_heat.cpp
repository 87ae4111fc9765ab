// The heat map: gnuplot draws it from data given inline and writes the PNG
// up a pipe, so that it never touches a file of ours; the PNG is checked
// whole and read back, and written to the heat map's output by the program's
// one PNG writer with text chunks that say what made it.
#include "tools/map_parts.h"

#include "display/png_file.h"
#include "model/neuron.h"
#include "tools/output.h"

#include <png.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// What each quantity is called and how it is had from a result.
struct QuantityInfo {
    const char* name;   // as --heat-map-of names it
    const char* title;  // in the map's title and on its colour bar
    double (*value)(const PointResult&);
};

QuantityInfo info_of(Quantity q)
{
    switch (q) {
    case Quantity::EVENTS:
        return {"events", "events per neuron", [](const PointResult& r) { return r.events / (double)NEURON_COUNT; }};
    case Quantity::INHIBITORY_SPIKES:
        return {"inhibitory-spikes", "spikes per inhibitory neuron",
                [](const PointResult& r) { return r.inhibitory_spikes / (double)INHIBITORY_COUNT; }};
    case Quantity::EXCITATORY_SPIKES:
        return {"excitatory-spikes", "spikes per excitatory neuron", [](const PointResult& r) {
                    return r.excitatory_spikes / (double)(NEURON_COUNT - INHIBITORY_COUNT);
                }};
    case Quantity::SPIKES: break;
    }
    return {"spikes", "spikes per neuron", [](const PointResult& r) { return r.spikes / (double)NEURON_COUNT; }};
}

// The map's title: "Spikes per neuron in the first sweep of a fresh start",
// "..., mean of 5 seeds" for a map of trials.
std::string map_title(const QuantityInfo& q, const MapSeeds& seeds)
{
    std::string title = std::string(q.title) + " in the first sweep of a fresh start";
    if (seeds.repeats > 1)
        title += ", mean of " + std::to_string(seeds.repeats) + " seeds";
    else if (seeds.seeded)
        title += " of seed " + std::to_string(seeds.seed);
    title[0] = (char)toupper((unsigned char)title[0]);
    return title;
}

// A perceptually uniform palette whose lightness rises from end to end, so
// that the map reads the same printed in grey.
const char PALETTE[] =
    "set palette defined (0 '#440154', 1 '#482878', 2 '#3e4a89', 3 '#31688e', 4 '#26828e', "
    "5 '#1f9e89', 6 '#35b779', 7 '#6dcd59', 8 '#b4de2c', 9 '#fde725')\n";

// The gnuplot script: settings, the data inline, the plot.
std::string heat_map_script(const MapRequest& request, const std::vector<PointResult>& results)
{
    const QuantityInfo q = info_of(request.quantity);
    const size_t currents = request.current.values.size(), strengths = request.strength.values.size();
    std::string script = "set terminal png size 900,760\nset output\n"
                         "set title \"" + map_title(q, request.seeds) + "\"\n"
                         "set xlabel \"input current\"\nset ylabel \"synaptic strength\"\n"
                         "set cblabel \"" + q.title + "\"\n" + PALETTE + "set tics out\n$map << EOD\n";
    // A point's value is the mean over its seeds, its rows in a run.
    const size_t repeats = (size_t)request.seeds.repeats;
    for (size_t p = 0; p < results.size() / repeats; ++p) {
        double sum = 0.0;
        for (size_t k = 0; k < repeats; ++k)
            sum += q.value(results[p * repeats + k]);
        char value[64];
        snprintf(value, sizeof value, " %.9g\n", sum / (double)repeats);
        script += float_text(request.current.values[p / strengths]) + " " +
                  float_text(request.strength.values[p % strengths]) + value;
    }
    script += "EOD\n";
    if (currents > 1 && strengths > 1)
        return script + "set xrange [*:*] noextend\nset yrange [*:*] noextend\n"
                        "plot $map using 1:2:3 with image notitle\n";
    if (strengths == 1)  // one strength: a curve over the currents
        return script + "set ylabel \"" + q.title + " (strength " + float_text(request.strength.values[0]) +
               ")\"\nplot $map using 1:3 with linespoints notitle\n";
    return script + "set xlabel \"synaptic strength\"\nset ylabel \"" + q.title + " (current " +
           float_text(request.current.values[0]) + ")\"\nplot $map using 2:3 with linespoints notitle\n";
}

// gnuplot's pipes, from this side: its input, its output (the PNG) and its
// standard error (kept for a failure's message, never shown otherwise).
struct GnuplotPipes {
    int to = -1, from = -1, errors = -1;
};

// Starts gnuplot on its pipes; exits on failure.
pid_t start_gnuplot(GnuplotPipes& pipes)
{
    // Its input is a socket so that a gnuplot that is gone is a failed send,
    // not a SIGPIPE.
    int in[2], out[2], err[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0)
        fatal(std::string("cannot make a pipe for gnuplot: ") + strerror(errno));
    const pid_t pid = start_child();
    if (pid < 0)
        fatal(std::string("cannot start gnuplot: ") + strerror(errno));
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execlp("gnuplot", "gnuplot", (char*)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    pipes = {in[1], out[0], err[0]};
    return pid;
}

// Reads what is there into text; closes fd at its end.
void take_from(int& fd, std::string& text)
{
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        text.append(buffer, (size_t)n);
    else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
    }
}

// Feeds the script to gnuplot and takes everything it writes, all at once:
// the PNG, and its messages into errors.
std::string talk_to_gnuplot(GnuplotPipes& p, const std::string& script, std::string& errors)
{
    std::string png;
    size_t sent = 0;
    while (p.from >= 0 || p.errors >= 0) {
        pollfd fds[3] = {{p.from, POLLIN, 0}, {p.errors, POLLIN, 0}, {p.to, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            fatal(std::string("cannot wait for gnuplot: ") + strerror(errno));
        }
        if (p.to >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = send(p.to, script.data() + sent, script.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += (size_t)n;
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                sent = script.size();  // gnuplot is gone; its status tells
            if (sent == script.size()) {
                close(p.to);
                p.to = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
            take_from(p.from, png);
        if (fds[1].revents & (POLLIN | POLLERR | POLLHUP))
            take_from(p.errors, errors);
    }
    if (p.to >= 0)
        close(p.to);
    return png;
}

// gnuplot's last message line, as " (gnuplot: ...)", or "" for none.
std::string last_message(const std::string& errors)
{
    const size_t end = errors.find_last_not_of(" \t\r\n");
    if (end == std::string::npos)
        return "";
    const size_t newline = errors.find_last_of('\n', end);
    const size_t start = errors.find_first_not_of(" \t", newline == std::string::npos ? 0 : newline + 1);
    return " (gnuplot: " + errors.substr(start, end + 1 - start) + ")";
}

// True for a whole PNG: its signature first and its end chunk last.
bool is_whole_png(const std::string& png)
{
    static const char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
    static const char END[] = "\0\0\0\0IEND\xae\x42\x60\x82";
    return png.size() > 8 + 12 && png.compare(0, 8, SIGNATURE, 8) == 0 &&
           png.compare(png.size() - 12, 12, END, 12) == 0;
}

// Reads gnuplot's PNG back into pixels 0xAARRGGBB; false with libpng's reason.
bool read_back(const std::string& png, std::vector<uint32_t>& pixels, int& width, int& height, std::string& why)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        why = image.message;
        return false;
    }
    // B, G, R, A in memory: 0xAARRGGBB as a 32-bit pixel of this machine.
    image.format = PNG_FORMAT_BGRA;
    pixels.assign((size_t)image.width * image.height, 0);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        why = image.message;
        png_image_free(&image);
        return false;
    }
    width = (int)image.width;
    height = (int)image.height;
    return true;
}

// What the heat map says of itself in its text chunks.
std::vector<PngText> heat_map_text(const MapRequest& request)
{
    const QuantityInfo q = info_of(request.quantity);
    std::vector<PngText> text = {{"Software", std::string(tool_name()) + " (Ondrel) " + ONDREL_VERSION},
            {"Title", map_title(q, request.seeds)},
            {"Current", request.current.text},
            {"Syn Str", request.strength.text},
            {"Shows", q.name},
            {"Points", std::to_string(grid_points(request))}};
    if (request.seeds.seeded)
        text.push_back({"Seeds", std::to_string(request.seeds.seed) + " to " +
                                     std::to_string(request.seeds.seed + (uint32_t)request.seeds.repeats - 1)});
    return text;
}

}  // namespace

void draw_heat_map(const MapRequest& request, const std::vector<PointResult>& results, Output& out)
{
    GnuplotPipes pipes;
    const pid_t pid = start_gnuplot(pipes);
    std::string errors;
    const std::string png = talk_to_gnuplot(pipes, heat_map_script(request, results), errors);
    int status = 0;
    if (wait_for_child(pid, status) < 0)
        fatal(std::string("cannot wait for gnuplot: ") + strerror(errno));
    const std::string complete =
        request.output == "-" ? std::string(" (the TSV is complete)") : " (the TSV " + request.output + " is complete)";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        fatal("cannot run gnuplot" + complete);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fatal("gnuplot could not draw the heat map: it " +
              std::string(WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                              : "ended with status " + std::to_string(WEXITSTATUS(status))) +
              last_message(errors) + complete);
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    std::string why;
    if (!is_whole_png(png))
        fatal("gnuplot could not draw the heat map: it gave " +
              std::string(png.empty() ? "nothing" : "no whole PNG") + last_message(errors) + complete);
    if (!read_back(png, pixels, width, height, why))
        fatal("gnuplot could not draw the heat map: it gave a PNG that cannot be read (" + why + ")" + complete);
    if (!write_png(out.file, png_picture(pixels.data(), width, height), heat_map_text(request), why))
        fatal("cannot write " + out.name + ": " + why + complete);
    finish_output(out);
}

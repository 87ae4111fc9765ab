// The picture of a sweep, drawn into the program's own kind of back buffer
// in a real 1000 x 700 window: background and divider, where each spike's
// dash lands and what the edges clip, the status panel's lines and its
// painted text cells, and the copy to the screen.
#include "display/raster.h"
#include "display/window_size.h"
#include "clock/clock.h"
#include "model/neuron.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

static BITMAP* back_buffer;
static const float PX_PER_STEP = (float)(WINDOW_WIDTH / 5000.0);
static const int GREEN = 0x00FF00;
static const int WHITE = 0xFFFFFF;

// The visible colour of a pixel: the top byte does not show.
static int rgb(BITMAP* bmp, int x, int y)
{
    return getpixel(bmp, x, y) & 0xFFFFFF;
}

struct Pixel {
    int x, y, colour;
};

// Every pixel whose visible colour differs from the plain background picture.
static std::vector<Pixel> differences_from_background(BITMAP* bmp)
{
    std::vector<Pixel> out;
    for (int y = 0; y < bmp->h; ++y)
        for (int x = 0; x < bmp->w; ++x) {
            const int expected = y == 140 ? WHITE : 0;
            const int c = rgb(bmp, x, y);
            if (c != expected)
                out.push_back({x, y, c});
        }
    return out;
}

TEST(Geometry, RowsColumnsAndDivider)
{
    EXPECT_EQ(divider_row(), 140);
    EXPECT_EQ(divider_row(), neuron_row(INHIBITORY_COUNT));
    const struct { int index, row; } rows[] = {{0, 0}, {1, 0}, {2, 1}, {199, 139}, {200, 140},
                                               {201, 140}, {998, 698}, {999, 699}};
    for (const auto& r : rows)
        EXPECT_EQ(neuron_row(r.index), r.row) << "neuron " << r.index;
    const struct { int step, column; } columns[] = {{0, 0}, {4, 0}, {5, 1}, {9, 1}, {10, 2},
                                                    {2500, 500}, {4995, 999}, {4999, 999}};
    for (const auto& c : columns)
        EXPECT_EQ(raster_x(c.step, PX_PER_STEP), c.column) << "step " << c.step;
    // The program's px_per_step: the quotient rounded once, to the float just
    // above 0.2 (no graphics driver: a width of 0 gives 0).
    EXPECT_EQ(px_per_step_for_width(WINDOW_WIDTH), 0.2f);
    EXPECT_GT((double)px_per_step_for_width(WINDOW_WIDTH), 0.2);
    EXPECT_EQ(px_per_step_for_width(0), 0.0f);
}

TEST(Background, BlackWithAWhiteDividerAcrossTheWholeWidth)
{
    clear_to_color(back_buffer, GREEN);
    draw_sweep_background(back_buffer);
    EXPECT_TRUE(differences_from_background(back_buffer).empty());
    // The colours are the raw values, top byte included.
    EXPECT_EQ((uint32_t)getpixel(back_buffer, 500, 500), 0xFF000000u);
    EXPECT_EQ(getpixel(back_buffer, 999, 140), -1);
}

TEST(Dashes, LandOnTheRowsOfTheNeuronAndAreClippedAtTheEdges)
{
    const struct {
        int step, index;
        std::vector<Pixel> pixels;
    } cases[] = {
        {0, 0, {{0, 0, GREEN}, {0, 1, GREEN}}},                            // row -1 dropped
        {4999, 999, {{999, 698, GREEN}, {999, 699, GREEN}}},               // row 700 dropped
        {0, 200, {{0, 139, GREEN}, {0, 140, GREEN}, {0, 141, GREEN}}},     // over the divider
        {4, 500, {{0, 349, GREEN}, {0, 350, GREEN}, {0, 351, GREEN}}},
        {5, 500, {{1, 349, GREEN}, {1, 350, GREEN}, {1, 351, GREEN}}},
    };
    for (const auto& c : cases) {
        draw_sweep_background(back_buffer);
        plot_spike(back_buffer, raster_x(c.step, PX_PER_STEP), c.index);
        const std::vector<Pixel> got = differences_from_background(back_buffer);
        ASSERT_EQ(got.size(), c.pixels.size()) << "step " << c.step << " neuron " << c.index;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].x, c.pixels[k].x);
            EXPECT_EQ(got[k].y, c.pixels[k].y);
            EXPECT_EQ(got[k].colour, c.pixels[k].colour);
        }
    }
    // The dash is the raw spike colour.
    EXPECT_EQ((uint32_t)getpixel(back_buffer, 1, 350), 0xFF00FF00u);
}

TEST(Dashes, NeuronsSharingARowDrawTheSamePixels)
{
    draw_sweep_background(back_buffer);
    plot_spike(back_buffer, 10, 0);
    const std::vector<Pixel> one = differences_from_background(back_buffer);
    plot_spike(back_buffer, 10, 1);
    EXPECT_EQ(differences_from_background(back_buffer).size(), one.size());
}

static uint32_t fake_ms;

// A counter the test sets, so that the panel's elapsed time is known.
static uint32_t fake_counter() { return fake_ms; }

// A network whose counters sum to the given totals.
static void set_counters(Network& net, int32_t events, int32_t spikes)
{
    for (Neuron& n : net) {
        n.event_count = 0;
        n.spike_count = 0;
    }
    net[0].event_count = events;
    net[999].spike_count = spikes;
}

// Draws the expected line of text into a bitmap of its own for comparison.
static void expect_line(BITMAP* got, int y, const std::string& text)
{
    BITMAP* want = create_bitmap(got->w, got->h);
    clear_to_color(want, GREEN);
    textout_ex(want, font, text.c_str(), 5, y, -1, 0);
    const int width = text_length(font, text.c_str());
    EXPECT_EQ(width, 8 * (int)text.size());
    // The line's cells plus one column either side: painted exactly as the
    // text alone paints them.
    for (int yy = y; yy < y + text_height(font); ++yy)
        for (int x = 4; x < 5 + width + 1; ++x)
            ASSERT_EQ(rgb(got, x, yy), rgb(want, x, yy)) << "\"" << text << "\" at " << x << "," << yy;
    destroy_bitmap(want);
}

// The panel takes the sweep's start as a clock reading: seconds since
// start-up (a float or a double) or a bare count do not compile in its place.
template <class Start>
constexpr bool panel_takes = std::is_invocable_v<decltype(&draw_status_panel), BITMAP*, Start,
                                                 const Network&, float, float>;
static_assert(panel_takes<ClockReading>, "the panel takes a reading");
static_assert(!panel_takes<float> && !panel_takes<double>, "seconds are not a reading");
static_assert(!panel_takes<uint32_t>, "a bare count is not a reading");

// Draws the panel over a green picture for a sweep of the given milliseconds
// that started age_ms after the clock did.
static void draw_panel(const Network& net, uint32_t elapsed_ms, float current, float strength,
                       uint64_t age_ms = 0)
{
    fake_ms = 1000;
    clock_set_source(fake_counter);
    clock_init();
    fake_ms += (uint32_t)age_ms;
    const ClockReading sweep_start = clock_reading();
    fake_ms += elapsed_ms;
    clear_to_color(back_buffer, GREEN);
    draw_status_panel(back_buffer, sweep_start, net, current, strength);
    clock_set_source(nullptr);
}

TEST(Panel, SevenLinesWithTheSweepsFigures)
{
    static Network net;
    set_counters(net, 460703, 32158);
    draw_panel(net, 1500, 28.0f, 30.0f);
    expect_line(back_buffer, 10, "Sim Time: 1.500000");
    expect_line(back_buffer, 25, "# Events: 460");
    expect_line(back_buffer, 40, "# Spikes: 32");
    expect_line(back_buffer, 55, "Current: 28.0000");
    expect_line(back_buffer, 70, "Syn Str: 30.0000");
    expect_line(back_buffer, 85, "Use Cursor Keys");
    expect_line(back_buffer, 100, "ESC to Quit");
}

TEST(Panel, MeansTruncateAndSettingsShowSignsAndFractions)
{
    static Network net;
    const struct {
        int32_t events, spikes;
        const char *events_text, *spikes_text;
        float current, strength;
        const char *current_text, *strength_text;
    } cases[] = {
        {999, 999, "# Events: 0", "# Spikes: 0", -0.5f, 0.0f, "Current: -0.5000", "Syn Str: 0.0000"},
        {1000, 1000, "# Events: 1", "# Spikes: 1", 1000.5f, -2.0f, "Current: 1000.5000", "Syn Str: -2.0000"},
    };
    for (const auto& c : cases) {
        set_counters(net, c.events, c.spikes);
        draw_panel(net, 12, c.current, c.strength);
        expect_line(back_buffer, 10, "Sim Time: 0.012000");
        expect_line(back_buffer, 25, c.events_text);
        expect_line(back_buffer, 40, c.spikes_text);
        expect_line(back_buffer, 55, c.current_text);
        expect_line(back_buffer, 70, c.strength_text);
    }
}

// A 30 ms sweep reads 0.030000 however long the program has run: after 12
// days, and on either side of 2^31 ms and 2^32 ms since start-up.
TEST(Panel, SimTimeIsExactAtAnyAgeOfTheProcess)
{
    static Network net;
    set_counters(net, 0, 0);
    const struct {
        const char* what;
        uint64_t age_ms;
    } ages[] = {{"12 days", 12ull * 24 * 3600 * 1000},
                {"just before 2^31 ms", (1ull << 31) - 10},
                {"just after 2^31 ms", (1ull << 31) + 10},
                {"just before 2^32 ms", (1ull << 32) - 10},
                {"just after 2^32 ms", (1ull << 32) + 10}};
    for (const auto& a : ages) {
        SCOPED_TRACE(a.what);
        draw_panel(net, 30, 28.0f, 30.0f, a.age_ms);
        expect_line(back_buffer, 10, "Sim Time: 0.030000");
    }
}

// With a locale whose decimal separator is a comma, the panel still shows
// points (the program's keyboard start-up sets the locale from the
// environment).
TEST(Panel, NumbersHaveAPointInACommaLocale)
{
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing (scripts/setup test generates it)";
    char probe[32];
    snprintf(probe, sizeof probe, "%0.4f", 28.5);
    EXPECT_STREQ(probe, "28,5000") << "the locale does not use a comma";
    static Network net;
    set_counters(net, 460703, 32158);
    draw_panel(net, 1500, 28.5f, -2.25f);
    setlocale(LC_ALL, "C");
    expect_line(back_buffer, 10, "Sim Time: 1.500000");
    expect_line(back_buffer, 55, "Current: 28.5000");
    expect_line(back_buffer, 70, "Syn Str: -2.2500");
}

TEST(Panel, TextCellsHideDashesButTheGapsAndTheRightSideStay)
{
    static Network net;
    set_counters(net, 0, 0);
    draw_panel(net, 0, 28.0f, 30.0f);
    // Inside the first line's cells: only white glyph or black cell.
    for (int y = 10; y < 18; ++y)
        for (int x = 5; x < 5 + 8 * 18; ++x) {
            const int c = rgb(back_buffer, x, y);
            ASSERT_TRUE(c == 0 || c == WHITE) << x << "," << y;
        }
    // Between two lines, left of the text and right of it: untouched.
    const Pixel kept[] = {{20, 19, GREEN}, {20, 24, GREEN}, {4, 12, GREEN}, {5 + 8 * 18, 12, GREEN},
                          {300, 60, GREEN}, {20, 108, GREEN}};
    for (const Pixel& p : kept)
        EXPECT_EQ(rgb(back_buffer, p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST(Screen, TheWholePictureIsCopiedToTheTopLeftCorner)
{
    draw_sweep_background(back_buffer);
    plot_spike(back_buffer, 999, 999);
    plot_spike(back_buffer, 0, 500);
    show_back_buffer(back_buffer);
    EXPECT_EQ(rgb(screen, 999, 699), GREEN);
    EXPECT_EQ(rgb(screen, 0, 350), GREEN);
    EXPECT_EQ(rgb(screen, 500, 140), WHITE);
    EXPECT_EQ(rgb(screen, 500, 141), 0);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no window.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // The suite starts many X clients at once against one server, and now and
    // then a connection is refused for a moment; the library can be started
    // again after a failed start, so the test tries for half a minute (a
    // loaded machine may take long to serve them all).
    int failed_starts = 0;
    while (allegro_init() != 0) {
        if (++failed_starts == 150) {
            fprintf(stderr, "display_test needs an X display: %s\n", allegro_error);
            return 1;
        }
        usleep(200 * 1000);
    }
    set_color_depth(32);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, WINDOW_WIDTH, WINDOW_HEIGHT, 0, 0) != 0) {
        fprintf(stderr, "display_test cannot open its window: %s\n", allegro_error);
        return 1;
    }
    back_buffer = create_bitmap(SCREEN_W, SCREEN_H);
    return RUN_ALL_TESTS();
}

// The picture that `ondrel-sweeps --picture` writes against the program's
// real window in a private X server: the same pixels everywhere but the
// value of "Sim Time" (a wall-clock time, different in every run), for the
// first sweep and for a sweep after a key has changed a setting; and that
// value in the files is the time of their own sweeps.
#include "tests/e2e/checks.h"
#include "tests/e2e/panel.h"
#include "tests/e2e/session.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace e2e;

namespace {

// Reads an 8-bit RGB or RGBA PNG into a picture; false if it cannot.
bool read_png(const std::string& path, Picture& out)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return false;
    out.width = (int)image.width;
    out.height = (int)image.height;
    out.pixels.resize((size_t)out.width * (size_t)out.height);
    for (size_t i = 0; i < out.pixels.size(); ++i)
        out.pixels[i] = (uint32_t)rgb[3 * i] << 16 | (uint32_t)rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    return true;
}

// True inside the cells of the "Sim Time" value in either picture's panel
// (after "Sim Time: ", as far as the longer of the two values reaches).
bool in_sim_time_value(const std::vector<std::string>& a, const std::vector<std::string>& b, int x, int y)
{
    const size_t label = std::string("Sim Time: ").size();
    const size_t length = std::max(a[0].size(), b[0].size());
    return y >= panel_line_y(0) && y < panel_line_y(0) + CELL && x >= PANEL_X + (int)label * CELL &&
           x < PANEL_X + (int)length * CELL;
}

// Every pixel the same, the "Sim Time" value aside.
::testing::AssertionResult same_but_sim_time(const Picture& window, const Picture& file)
{
    if (window.width != file.width || window.height != file.height)
        return ::testing::AssertionFailure() << "the window is " << window.width << "x" << window.height
                                             << ", the file " << file.width << "x" << file.height;
    const std::vector<std::string> a = read_panel(window), b = read_panel(file);
    double seconds = 0.0;
    if (!read_sim_time(a[0], seconds) || !read_sim_time(b[0], seconds))
        return ::testing::AssertionFailure() << "no Sim Time: '" << a[0] << "' / '" << b[0] << "'";
    int differences = 0;
    std::ostringstream first;
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x)
            if (!in_sim_time_value(a, b, x, y) && window.at(x, y) != file.at(x, y)) {
                if (differences < 8)
                    first << " (" << x << "," << y << ") " << std::hex << window.at(x, y) << " in the window, "
                          << file.at(x, y) << " in the file" << std::dec;
                ++differences;
            }
    if (differences == 0)
        return ::testing::AssertionSuccess();
    write_png(window, picture_name("window") + ".png");
    write_png(file, picture_name("file") + ".png");
    return ::testing::AssertionFailure() << differences << " pixels differ:" << first.str();
}

// Runs ondrel-sweeps with arguments in a scratch directory; the pictures
// PREFIX1.png ... it wrote.
std::vector<Picture> sweep_pictures(const std::string& arguments, int count)
{
    char dir[] = "/tmp/ondrel-e2e-picture.XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string prefix = std::string(dir) + "/sweep";
    const std::string command = std::string("'") + ONDREL_SWEEPS_PATH + "' --picture '" + prefix + "' " +
                                arguments + " >/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    std::vector<Picture> pictures((size_t)count);
    for (int i = 0; i < count; ++i) {
        const std::string path = prefix + std::to_string(i + 1) + ".png";
        EXPECT_TRUE(read_png(path, pictures[(size_t)i])) << "cannot read " << path;
        unlink(path.c_str());
    }
    rmdir(dir);
    return pictures;
}

}  // namespace

// The first sweep, then one started by Up held as the wait ends (current
// 28.5): each window picture against the file of the same sweep.
TEST(PictureFile, SameAsTheWindowButForSimTime)
{
    const std::vector<Picture> files = sweep_pictures("2 u", 2);
    ASSERT_EQ(files.size(), 2u);

    Session s;
    s.x().set_autorepeat(false);
    ASSERT_TRUE(s.next_picture()) << "no picture; last capture in " << s.save(picture_name("last"));
    EXPECT_EQ(s.current_line(), "Current: 28.0000");
    EXPECT_TRUE(same_but_sim_time(s.picture(), files[0]));

    s.press({XK_Up});
    const bool second = s.next_picture();
    s.release({XK_Up});
    ASSERT_TRUE(second) << "no second picture";
    ASSERT_EQ(s.current_line(), "Current: 28.5000");
    EXPECT_TRUE(same_but_sim_time(s.picture(), files[1]));
}

// Each picture's "Sim Time" is the wall-clock time of its own sweep: at least
// 0, and all of them together no more than the whole run of the tool that
// drew them (each reading may round up by less than a millisecond). A time
// since start-up, or since the machine started, would exceed it.
TEST(PictureFile, SimTimeIsTheSweepsOwnTime)
{
    const int count = 3;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Picture> files = sweep_pictures(std::to_string(count), count);
    const double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(files.size(), (size_t)count);
    double total = 0.0;
    for (int i = 0; i < count; ++i) {
        const std::string line = read_panel(files[(size_t)i])[0];
        double seconds = -1.0;
        ASSERT_TRUE(read_sim_time(line, seconds)) << "sweep " << i + 1 << ": '" << line << "'";
        EXPECT_GE(seconds, 0.0) << "sweep " << i + 1;
        total += seconds;
    }
    EXPECT_LE(total, run + 0.001 * count) << "the tool ran for " << run << " s";
}

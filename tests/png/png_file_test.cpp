// The PNG writer: what it writes read back by libpng (pixels with their top
// byte dropped, rows given one by one, text chunks), the text chunks it
// refuses, and writes that fail at the file, mid-picture or at the last
// flush.
#include "display/png_file.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// A PNG file as libpng reads it back.
struct ReadBack {
    bool ok = false;
    int width = 0, height = 0, bit_depth = 0, colour_type = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
    std::vector<std::pair<std::string, std::string>> text;  // tEXt chunks, in order
    int compressed_text = 0;  // zTXt or iTXt chunks
};

// Reads the PNG in file (from its start) with libpng's full reader.
ReadBack read_back(FILE* file)
{
    ReadBack r;
    rewind(file);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ReadBack();
    }
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    r.width = (int)png_get_image_width(png, info);
    r.height = (int)png_get_image_height(png, info);
    r.bit_depth = png_get_bit_depth(png, info);
    r.colour_type = png_get_color_type(png, info);
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const png_byte* p = rows[y] + 3 * x;
            r.pixels.push_back((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
        }
    png_textp text = nullptr;
    const int count = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < count; ++i) {
        if (text[i].compression != PNG_TEXT_COMPRESSION_NONE)
            ++r.compressed_text;
        r.text.emplace_back(text[i].key, std::string(text[i].text, text[i].text_length));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    r.ok = true;
    return r;
}

// A width x height picture of varied pixels, each with a top byte that must
// not show.
std::vector<uint32_t> pattern(int width, int height)
{
    std::vector<uint32_t> pixels;
    uint32_t state = 12345u;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1664525u + 1013904223u;
        pixels.push_back(state);
    }
    return pixels;
}

TEST(PngFile, PixelsAndTextReadBackAsWritten)
{
    const int width = 37, height = 11;
    const std::vector<uint32_t> pixels = pattern(width, height);
    const std::vector<PngText> text = {{"Software", "ondrel-sweeps 0.1.0"},
                                       {"Comment", "current 28 syn_str 30\nsweep 1"},
                                       {"Latin-1 \xe9t\xe9", "caf\xe9"},
                                       {"Empty", ""}};
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    std::string why = "left over";
    ASSERT_TRUE(write_png(file, png_picture(pixels.data(), width, height), text, why)) << why;
    EXPECT_EQ(why, "");
    const ReadBack r = read_back(file);
    fclose(file);
    ASSERT_TRUE(r.ok) << "libpng cannot read it back";
    EXPECT_EQ(r.width, width);
    EXPECT_EQ(r.height, height);
    EXPECT_EQ(r.bit_depth, 8);
    EXPECT_EQ(r.colour_type, PNG_COLOR_TYPE_RGB);
    ASSERT_EQ(r.pixels.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(r.pixels[i], pixels[i] & 0xFFFFFFu) << "pixel " << i;
    ASSERT_EQ(r.text.size(), text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(r.text[i].first, text[i].key);
        EXPECT_EQ(r.text[i].second, text[i].value);
    }
    EXPECT_EQ(r.compressed_text, 0) << "the chunks are plain tEXt";
}

// Rows are taken where they are given, not assumed back to back: a picture
// of every other row of a larger one.
TEST(PngFile, RowsComeFromTheirOwnPointers)
{
    const int width = 5, height = 4;
    const std::vector<uint32_t> pixels = pattern(width, 2 * height);
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y)
        picture.rows.push_back(pixels.data() + (size_t)(2 * y) * width);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    std::string why;
    ASSERT_TRUE(write_png(file, picture, {}, why)) << why;
    const ReadBack r = read_back(file);
    fclose(file);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.pixels.size(), (size_t)(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(r.pixels[(size_t)(y * width + x)], pixels[(size_t)(2 * y * width + x)] & 0xFFFFFFu);
}

// Text chunks the format does not allow are refused with the rule they
// break, before anything is written; their neighbours at the boundaries are
// written.
TEST(PngFile, TextChunksOutsideTheFormatAreRefused)
{
    const struct {
        PngText text;
        const char* reason;  // nullptr: written
    } cases[] = {
        {{"", "x"}, "is not 1 to 79 characters"},
        {{std::string(79, 'k'), "x"}, nullptr},
        {{std::string(80, 'k'), "x"}, "is not 1 to 79 characters"},
        {{" key", "x"}, "leading, trailing or double space"},
        {{"key ", "x"}, "leading, trailing or double space"},
        {{"a  key", "x"}, "leading, trailing or double space"},
        {{"a key", "x"}, nullptr},
        {{"tab\tkey", "x"}, "not printable Latin-1"},
        {{"del\x7fkey", "x"}, "not printable Latin-1"},
        {{"nbsp\xa0key", "x"}, "not printable Latin-1"},
        {{"tilde~key", "x"}, nullptr},
        {{"inverted\xa1key", "x"}, nullptr},
        {{"nul", std::string("a\0b", 3)}, "holds a NUL"},
    };
    const std::vector<uint32_t> pixels = pattern(2, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE("keyword '" + c.text.key + "'");
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        std::string why;
        const bool ok = write_png(file, png_picture(pixels.data(), 2, 2), {{"Software", "ok"}, c.text}, why);
        const long length = ftell(file);
        if (c.reason) {
            EXPECT_FALSE(ok);
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_EQ(length, 0) << "something was written";
        } else {
            EXPECT_TRUE(ok) << why;
            const ReadBack r = read_back(file);
            ASSERT_EQ(r.text.size(), 2u);
            EXPECT_EQ(r.text[1].first, c.text.key);
        }
        fclose(file);
    }
}

TEST(PngFile, PictureWithoutPixelsIsRefused)
{
    const uint32_t pixel = 0;
    PngPicture short_of_rows = png_picture(&pixel, 1, 1);
    short_of_rows.height = 2;
    const PngPicture cases[] = {png_picture(&pixel, 0, 1), png_picture(&pixel, 1, 0), short_of_rows};
    for (const PngPicture& picture : cases) {
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        std::string why;
        EXPECT_FALSE(write_png(file, picture, {}, why));
        EXPECT_EQ(why, "the picture has no pixels");
        fclose(file);
    }
}

// A full device fails a write that libpng makes in the middle of a large
// picture, and the last flush of a small one that fits in the file's
// buffer; a file open only for reading fails at once. Each is a failure with
// the system's reason.
TEST(PngFile, FailingWritesAreFailuresWithTheSystemsReason)
{
    const std::vector<uint32_t> big = pattern(1000, 700);
    const std::vector<uint32_t> small = pattern(2, 2);
    const struct {
        const char* what;
        const char* path;
        const char* mode;
        const std::vector<uint32_t>& pixels;
        int width, height;
        const char* reason;
    } cases[] = {
        {"full device, large picture", "/dev/full", "wb", big, 1000, 700, "No space left on device"},
        {"full device, small picture", "/dev/full", "wb", small, 2, 2, "No space left on device"},
        {"read-only file", "/dev/null", "rb", small, 2, 2, "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* file = fopen(c.path, c.mode);
        ASSERT_NE(file, nullptr);
        std::string why;
        EXPECT_FALSE(write_png(file, png_picture(c.pixels.data(), c.width, c.height), {}, why));
        EXPECT_EQ(why, c.reason);
        fclose(file);
    }
}

}  // namespace

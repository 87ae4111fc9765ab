// PNG files through libpng, written to an open file.
#include "display/png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

PngPicture png_picture(const uint32_t* pixels, int width, int height)
{
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y)
        picture.rows.push_back(pixels + (size_t)y * (size_t)width);
    return picture;
}

namespace {

// Where libpng's bytes go, and what went wrong there.
struct Sink {
    FILE* file;
    std::string* why;
    int error;  // errno of a failed write or flush, 0 if none
};

// Says why the text chunk cannot be written; empty when it can. The rules
// are the format's: libpng would shorten a long keyword with no more than a
// warning.
std::string text_fault(const PngText& text)
{
    const std::string& key = text.key;
    if (key.empty() || key.size() > 79)
        return "the keyword '" + key + "' is not 1 to 79 characters";
    for (size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = (unsigned char)key[i];
        if (!((c >= 32 && c <= 126) || c >= 161))
            return "the keyword '" + key + "' has a character that is not printable Latin-1";
        if (c == ' ' && (i == 0 || i + 1 == key.size() || key[i + 1] == ' '))
            return "the keyword '" + key + "' has a leading, trailing or double space";
    }
    if (text.value.find('\0') != std::string::npos)
        return "the text of '" + key + "' holds a NUL";
    return std::string();
}

// libpng reports its errors by longjmp; this keeps its message for the caller.
void on_png_error(png_structp png, png_const_charp message)
{
    Sink* sink = static_cast<Sink*>(png_get_error_ptr(png));
    if (sink->why->empty())
        *sink->why = message;
    png_longjmp(png, 1);
}

// Hands libpng's bytes to the file; a short write ends the writing.
void write_bytes(png_structp png, png_bytep data, size_t length)
{
    Sink* sink = static_cast<Sink*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, length, sink->file) != length) {
        sink->error = errno ? errno : EIO;
        png_error(png, "write failed");
    }
}

// Flushes the file when libpng asks; a failure ends the writing.
void flush_bytes(png_structp png)
{
    Sink* sink = static_cast<Sink*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(sink->file) != 0) {
        sink->error = errno ? errno : EIO;
        png_error(png, "flush failed");
    }
}

// The rows as 8-bit RGB through libpng; false if it stopped. Nothing here
// owns memory across setjmp: the row buffer and the chunks are the caller's.
bool encode(Sink& sink, const PngPicture& picture, const std::vector<png_text>& chunks, png_bytep row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, nullptr);
    if (!png) {
        *sink.why = "libpng cannot start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, write_bytes, flush_bytes);
    png_set_IHDR(png, info, (png_uint_32)picture.width, (png_uint_32)picture.height, 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!chunks.empty())
        png_set_text(png, info, chunks.data(), (int)chunks.size());
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
        const uint32_t* pixels = picture.rows[(size_t)y];
        for (int x = 0; x < picture.width; ++x) {
            row[3 * (size_t)x] = (png_byte)(pixels[x] >> 16);
            row[3 * (size_t)x + 1] = (png_byte)(pixels[x] >> 8);
            row[3 * (size_t)x + 2] = (png_byte)pixels[x];
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png(FILE* file, const PngPicture& picture, const std::vector<PngText>& text,
               std::string& why)
{
    why.clear();
    if (picture.width <= 0 || picture.height <= 0 || picture.rows.size() != (size_t)picture.height) {
        why = "the picture has no pixels";
        return false;
    }
    std::vector<png_text> chunks(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        why = text_fault(text[i]);
        if (!why.empty())
            return false;
        std::memset(&chunks[i], 0, sizeof chunks[i]);
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char*>(text[i].key.c_str());
        chunks[i].text = const_cast<char*>(text[i].value.c_str());
        chunks[i].text_length = text[i].value.size();
    }
    std::vector<png_byte> row((size_t)picture.width * 3);
    Sink sink{file, &why, 0};
    bool ok = encode(sink, picture, chunks, row.data());
    // The file's buffer too: what is not on its way to the system is not written.
    if (ok) {
        errno = 0;
        if (std::fflush(file) != 0 || std::ferror(file)) {
            sink.error = errno ? errno : EIO;
            ok = false;
        }
    }
    if (sink.error)
        why = std::strerror(sink.error);
    else if (!ok && why.empty())
        why = "libpng failed";
    return ok;
}

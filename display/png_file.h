// png_file.h - PNG files through libpng: the one writer of the program's
// pictures, for the sweeps' pictures of ondrel-sweeps (picture_file.h), the
// window shots of the X client (tools/xwindow.h) and the icon
// (packaging/icon.cpp).
//
// A picture is rows of 32-bit pixels 0xAARRGGBB, as the graphics library's
// 32-bit bitmaps and the X server's 24-bit visuals hold them; it is written
// as 8-bit RGB, the top byte dropped, as a screen shows it. Text chunks
// (tEXt: a keyword and its text, Latin-1) say what made the file. No
// graphics library here: the X client and the icon generator use this
// without it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One tEXt chunk. The keyword is 1 to 79 printable Latin-1 characters with
// no leading, trailing or double space; the text holds no NUL.
struct PngText {
    std::string key;
    std::string value;
};

// The pixels to write: rows[y] points at the width pixels of row y.
struct PngPicture {
    int width = 0;
    int height = 0;
    std::vector<const uint32_t*> rows;
};

// A picture whose rows lie back to back from pixels, width pixels each.
PngPicture png_picture(const uint32_t* pixels, int width, int height);

// Writes the picture and its text chunks as a PNG to an open file and
// flushes it. False with a reason on any failure: a picture or a text chunk
// that cannot be written (libpng's reason, or the rule it breaks), a short
// write or a failed flush (the system's reason). Opening and closing the
// file, and a failure of fclose, are the caller's.
bool write_png(FILE* file, const PngPicture& picture, const std::vector<PngText>& text,
               std::string& why);

// ondrel-icon: draws the program's icon, a miniature of its spike raster.
//
//   ondrel-icon SIZE OUT.png
//   ondrel-icon svg OUT.svg
//   ondrel-icon source OUT.cpp   (the window's icon data, see icon_data.h)
//
// Black ground, the white divider at one fifth of the height and green
// three-pixel dashes, laid out on a fixed 48 x 48 grid so that every size and
// the SVG show the same picture. The PNG is written with stored (uncompressed)
// deflate blocks, so the build needs no image library.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int GRID = 48;

struct Dash {
    int x, y;  // grid column and centre row
};

// The same dashes on every build: a small fixed generator, not rand().
std::vector<Dash> raster_dashes()
{
    std::vector<Dash> dashes;
    uint32_t state = 0x2545f491u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const int margin = 3;
    for (int x = margin; x < GRID - margin; x += 2) {
        // Volleys every twelve columns, as the network's bursts show them,
        // over a sparse scatter of lone spikes.
        const bool volley = x % 12 == 7 || x % 12 == 9;
        for (int y = margin + 1; y < GRID - margin - 1; y += 4) {
            const uint32_t r = next() % 100;
            if (r < (volley ? 80u : 14u))
                dashes.push_back({x, y + (int)(next() % 2)});
        }
    }
    return dashes;
}

const int DIVIDER_ROW = GRID / 5;

// RGB pixels of the icon at size x size, scaled from the grid.
std::vector<uint8_t> render(int size)
{
    std::vector<uint8_t> rgb((size_t)size * size * 3, 0);
    auto fill = [&](int gx0, int gy0, int gx1, int gy1, uint8_t r, uint8_t g, uint8_t b) {
        // Grid cells [gx0, gx1) x [gy0, gy1) to pixels, at least one pixel each way.
        int x0 = gx0 * size / GRID, x1 = gx1 * size / GRID;
        int y0 = gy0 * size / GRID, y1 = gy1 * size / GRID;
        if (x1 <= x0) x1 = x0 + 1;
        if (y1 <= y0) y1 = y0 + 1;
        for (int y = y0; y < y1 && y < size; ++y)
            for (int x = x0; x < x1 && x < size; ++x) {
                uint8_t* p = &rgb[((size_t)y * size + x) * 3];
                p[0] = r; p[1] = g; p[2] = b;
            }
    };
    fill(1, DIVIDER_ROW, GRID - 1, DIVIDER_ROW + 1, 255, 255, 255);
    for (const Dash& d : raster_dashes())
        fill(d.x, d.y - 1, d.x + 1, d.y + 2, 0, 255, 0);
    return rgb;
}

uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back((uint8_t)(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body)
{
    put32(out, (uint32_t)body.size());
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32(out, crc32(typed.data(), typed.size()));
}

std::vector<uint8_t> png(int size, const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rgb.begin() + (size_t)y * size * 3, rgb.begin() + (size_t)(y + 1) * size * 3);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back((uint8_t)(n & 0xff)); z.push_back((uint8_t)(n >> 8));
        z.push_back((uint8_t)(~n & 0xff)); z.push_back((uint8_t)((~n >> 8) & 0xff));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
        if (last) break;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, (uint32_t)size);
    put32(ihdr, (uint32_t)size);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

std::string svg()
{
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">\n"
                    "  <rect width=\"48\" height=\"48\" fill=\"#000000\"/>\n";
    s += "  <rect x=\"1\" y=\"" + std::to_string(DIVIDER_ROW) + "\" width=\"46\" height=\"1\" fill=\"#ffffff\"/>\n";
    s += "  <g fill=\"#00ff00\">\n";
    for (const Dash& d : raster_dashes())
        s += "    <rect x=\"" + std::to_string(d.x) + "\" y=\"" + std::to_string(d.y - 1) +
             "\" width=\"1\" height=\"3\"/>\n";
    s += "  </g>\n</svg>\n";
    return s;
}

// The sizes of the window's icon, smallest first.
const int WINDOW_ICON_SIZES[] = {16, 32, 48};
const int XPM_SIZE = 48;

// C++ source defining the window's icon data declared in icon_data.h.
std::string window_icon_source()
{
    std::string s = "// Generated by ondrel-icon from the program's icon picture; do not edit.\n"
                    "#include \"packaging/icon_data.h\"\n\n";
    const std::vector<uint8_t> rgb48 = render(XPM_SIZE);
    s += "const char* const ONDREL_ICON_XPM[] = {\n";
    s += "    \"" + std::to_string(XPM_SIZE) + " " + std::to_string(XPM_SIZE) + " 3 1\",\n";
    s += "    \"k c #000000\",\n    \"w c #FFFFFF\",\n    \"g c #00FF00\",\n";
    for (int y = 0; y < XPM_SIZE; ++y) {
        s += "    \"";
        for (int x = 0; x < XPM_SIZE; ++x) {
            const uint8_t* p = &rgb48[((size_t)y * XPM_SIZE + x) * 3];
            s += p[0] ? 'w' : p[1] ? 'g' : 'k';
        }
        s += "\",\n";
    }
    s += "};\n\nconst unsigned long ONDREL_ICON_ARGB[] = {\n";
    size_t length = 0;
    for (int size : WINDOW_ICON_SIZES) {
        const std::vector<uint8_t> rgb = render(size);
        s += "    " + std::to_string(size) + ", " + std::to_string(size) + ",\n";
        length += 2;
        for (int y = 0; y < size; ++y) {
            s += "   ";
            for (int x = 0; x < size; ++x) {
                const uint8_t* p = &rgb[((size_t)y * size + x) * 3];
                char word[16];
                snprintf(word, sizeof word, " 0x%08xu,",
                         0xff000000u | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
                s += word;
            }
            s += "\n";
            length += (size_t)size;
        }
    }
    s += "};\n\nconst int ONDREL_ICON_ARGB_LENGTH = " + std::to_string(length) + ";\n";
    return s;
}

int usage()
{
    fprintf(stderr, "usage: ondrel-icon SIZE OUT.png | ondrel-icon svg OUT.svg | ondrel-icon source OUT.cpp\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    std::vector<uint8_t> bytes;
    if (strcmp(argv[1], "svg") == 0) {
        const std::string text = svg();
        bytes.assign(text.begin(), text.end());
    } else if (strcmp(argv[1], "source") == 0) {
        const std::string text = window_icon_source();
        bytes.assign(text.begin(), text.end());
    } else {
        char* end = nullptr;
        const long size = strtol(argv[1], &end, 10);
        if (end == argv[1] || *end || size < 16 || size > 512)
            return usage();
        bytes = png((int)size, render((int)size));
    }
    FILE* f = fopen(argv[2], "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}

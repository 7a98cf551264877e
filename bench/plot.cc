// plot.cc - line plots as PNG files: a palette canvas, a 5x7 pixel font,
// axes with 1-2-5 ticks, and a PNG encoder whose deflate stream uses the
// fixed Huffman code with runs (distance-1 matches), which is all that
// mostly-white plots need.
#include "plot.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cctype>

namespace plot {

namespace {

// ---- Font: 5 columns by 7 rows, '#' ink; a line is 9 rows high ------------------------------------------

struct Glyph {
    // Lookups fold capitals to lower case first, so an entry under a capital letter would never be
    // found.
    char c;
    const char *rows[7];
    int drop = 0; // rows below the baseline position: 2 for letters with descenders
};

// Searched from the top by GlyphOf. Each of the seven row strings must hold five characters,
// because Text and TextUp index columns 0 to 4 without looking for an end.
const Glyph kFont[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
    {'b', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####."}},
    {'c', {".....", ".....", ".###.", "#....", "#....", "#...#", ".###."}},
    {'d', {"....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {'f', {"..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#..."}},
    {'g', {".####", "#...#", "#...#", "#..##", ".##.#", "....#", ".###."}, 2},
    {'h', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."}},
    {'j', {"...#.", ".....", "..##.", "...#.", "...#.", "#..#.", ".##.."}},
    {'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."}},
    {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'m', {".....", ".....", "##.#.", "#.#.#", "#.#.#", "#...#", "#...#"}},
    {'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {'p', {"#.##.", "##..#", "#...#", "##..#", "#.##.", "#....", "#...."}, 2},
    {'q', {".##.#", "#..##", "#...#", "#..##", ".##.#", "....#", "....#"}, 2},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
    {'s', {".....", ".....", ".###.", "#....", ".###.", "....#", "####."}},
    {'t', {".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."}},
    {'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"}},
    {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#."}},
    {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
    {'y', {"#...#", "#...#", "#...#", "#..##", ".##.#", "....#", ".###."}, 2},
    {'z', {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
    {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
    {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
    {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
    {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
};

// Never returns null: a character without an entry gets the '?' glyph. That entry must stay in
// kFont, or the fallback would call itself without end. The cast to unsigned char is needed
// because tolower is undefined for negative values other than EOF.
const Glyph *GlyphOf(char c) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Glyph &g : kFont)
        if (g.c == c)
            return &g;
    return GlyphOf('?');
}

// ---- Canvas ------------------------------------------------------------------------

enum Colour : unsigned char { kWhite, kBlack, kGrid, kAxisGrey, kFirstSeries };

// Indexed by Colour, so the first four entries must keep the order of that enum; each value is
// 0xRRGGBB. Pixels store the index, not the colour.
const std::vector<unsigned> kPalette = {
    0xffffff, 0x000000, 0xe4e4e4, 0x808080, 0x1f77b4, 0xd62728,
    0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2, 0x17becf,
};
// Here 12 - 4 = 8. It must stay below kPalette, since both are initialised in the order they are
// written.
const int kSeriesColours = static_cast<int>(kPalette.size()) - kFirstSeries;

// One palette index per pixel, row after row from the top, which is the layout EncodePng reads.
// All shapes end up in Set, which drops pixels outside the canvas, so callers may draw over the
// edge.
struct Canvas {
    int w, h;
    std::vector<unsigned char> px;
    Canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, kWhite) {}
    void Set(int x, int y, unsigned char c) {
        if (x >= 0 && y >= 0 && x < w && y < h)
            px[static_cast<size_t>(y) * w + x] = c;
    }
    // Both corners are included, so equal corners paint one pixel, and a corner pair in the wrong
    // order paints nothing.
    void Rect(int x0, int y0, int x1, int y1, unsigned char c) {
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                Set(x, y, c);
    }
    // Bresenham's algorithm, with a square brush stamped at each step. Thickness 1 covers just the
    // point; thickness 2 covers it and its neighbours to the left and above, from x0 - 1 to x0.
    void Line(int x0, int y0, int x1, int y1, unsigned char c, int thick) {
        int dx = abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        int dy = -abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Rect(x0 - thick / 2, y0 - thick / 2, x0 + (thick - 1) / 2, y0 + (thick - 1) / 2, c);
            if (x0 == x1 && y0 == y1)
                break;
            // Both tests use the error from before either step, so x and y can move together on a
            // diagonal. From (0,0) to (3,1), err starts at 2 and the points are (0,0), (1,0),
            // (2,1), (3,1).
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    // Text with its top left corner at (x, y); scale s pixels per font dot.
    void Text(int x, int y, const std::string &s, int scale, unsigned char c) {
        for (char ch : s) {
            const Glyph *g = GlyphOf(ch);
            for (int r = 0; r < 7; r++)
                for (int col = 0; col < 5; col++)
                    if (g->rows[r][col] == '#') {
                        const int top = y + (r + g->drop) * scale;
                        Rect(x + col * scale, top, x + col * scale + scale - 1, top + scale - 1, c);
                    }
            // Five dots of glyph and one blank dot; TextWidth counts on the same advance.
            x += 6 * scale;
        }
    }
    // Text turned a quarter left, read bottom to top; (x, y) is its bottom left.
    void TextUp(int x, int y, const std::string &s, int scale, unsigned char c) {
        for (char ch : s) {
            const Glyph *g = GlyphOf(ch);
            for (int r = 0; r < 7; r++)
                for (int col = 0; col < 5; col++)
                    if (g->rows[r][col] == '#') {
                        // Font rows run to the right and font columns run upwards. At scale 2,
                        // column 0 covers pixel rows y - 1 and y, so y is the lowest row inked.
                        const int px0 = x + (r + g->drop) * scale, py0 = y - col * scale - scale + 1;
                        Rect(px0, py0, px0 + scale - 1, py0 + scale - 1, c);
                    }
            y -= 6 * scale;
        }
    }
    // Square, diamond, triangle and cross in turn, all around (x, y). The kind may be any index
    // from 0 up, since it wraps after four.
    void Marker(int x, int y, int kind, unsigned char c) {
        switch (kind % 4) {
        case 0:
            Rect(x - 3, y - 3, x + 3, y + 3, c);
            break;
        case 1:
            for (int d = -4; d <= 4; d++)
                Rect(x - (4 - abs(d)), y + d, x + (4 - abs(d)), y + d, c);
            break;
        case 2:
            // The integer halving widens the triangle every second row: 1, 1, 3, 3, 5, 5, 7, 7
            // pixels from the tip down.
            for (int d = 0; d <= 7; d++)
                Rect(x - d / 2, y - 4 + d, x + d / 2, y - 4 + d, c);
            break;
        default:
            Line(x - 4, y - 4, x + 4, y + 4, c, 2);
            Line(x - 4, y + 4, x + 4, y - 4, c, 2);
        }
    }
};

// The blank dot after the last character is left out: three characters at scale 2 give 36 - 2 = 34
// pixels. An empty string gives -scale, which only shifts the position of text that draws nothing.
int TextWidth(const std::string &s, int scale) {
    return static_cast<int>(s.size()) * 6 * scale - scale;
}

// ---- Axes ------------------------------------------------------------------------------

struct Axis {
    bool log;
    double lo, hi;               // data range after rounding out
    // Needs hi above lo, and on a log axis both above zero. On a log axis from 1 to 1000, the
    // value 10 maps to 1/3.
    double Map(double v) const { // 0..1
        if (log)
            return (::log10(v) - ::log10(lo)) / (::log10(hi) - ::log10(lo));
        return (v - lo) / (hi - lo);
    }
};

// Rounds a range out to 1-2-5 steps (log) or to a tenth of its span.
Axis MakeAxis(bool log, double lo, double hi) {
    // With log set, lo and hi must be positive; WritePng leaves out other points before it takes
    // the range.
    Axis a{log, lo, hi};
    if (log) {
        // Largest 1-2-5 step not above v: 37 has d = 10, 50 is too big, so the result is 20. The
        // small tolerance keeps a value that sits on a step from slipping to the next one through
        // rounding in pow.
        auto down = [](double v) {
            double d = pow(10, floor(log10(v)));
            for (double m : {5.0, 2.0, 1.0})
                if (m * d <= v * 1.0000001)
                    return m * d;
            return d;
        };
        auto up = [](double v) {
            double d = pow(10, floor(log10(v)));
            // The factor 10 covers values above 5 * d: 70 rounds up to 100.
            for (double m : {1.0, 2.0, 5.0, 10.0})
                if (m * d >= v * 0.9999999)
                    return m * d;
            return 10 * d;
        };
        a.lo = down(lo);
        a.hi = up(hi);
        // Happens when all values sit on one step, for example 20 to 20, which becomes 20 to 200.
        // Without it Map would divide by zero.
        if (a.hi <= a.lo)
            a.hi = a.lo * 10;
    } else {
        double span = hi - lo;
        // A single value still needs a width: 5 alone takes a span of 5 and becomes 4.5 to 5.5,
        // while 0 alone takes a span of 1 and becomes 0 to 0.1.
        if (span <= 0)
            span = fabs(hi) > 0 ? fabs(hi) : 1;
        // Data without negative values starts at zero if its low end is small against its span. So
        // 10 to 100 gives 0 to 109, but 95 to 100 gives 94.5 to 100.5.
        a.lo = lo >= 0 && lo < span ? 0 : lo - span / 10;
        a.hi = hi + span / 10;
    }
    return a;
}

// Returns the tick values in rising order. label_all tells the caller whether every tick has room
// for a label; on a log axis over more than three decades it is false, and the caller labels just
// the powers of ten.
std::vector<double> Ticks(const Axis &a, bool *label_all) {
    std::vector<double> t;
    if (a.log) {
        const int d0 = static_cast<int>(floor(log10(a.lo))), d1 = static_cast<int>(ceil(log10(a.hi)));
        *label_all = d1 - d0 <= 3;
        for (int d = d0; d <= d1; d++)
            for (double m : {1.0, 2.0, 5.0}) {
                double v = m * pow(10, d);
                // The decades looped over reach past the ends of the axis, so ticks outside are
                // dropped here. An axis from 20 to 500 keeps 20, 50, 100, 200 and 500; the
                // tolerance saves the two end ticks from rounding.
                if (v >= a.lo * 0.9999999 && v <= a.hi * 1.0000001)
                    t.push_back(v);
            }
    } else {
        *label_all = true;
        double step = pow(10, floor(log10((a.hi - a.lo) / 5)));
        for (double m : {1.0, 2.0, 5.0})
            if ((a.hi - a.lo) / (m * step) <= 8) {
                step *= m;
                break;
            }
        // Starts at the first multiple of step inside the axis: 94.5 to 100.5 with step 1 gives 95
        // to 100. The added step / 1000 keeps the last tick when repeated addition lands slightly
        // above the end.
        for (double v = ceil(a.lo / step) * step; v <= a.hi + step / 1000; v += step)
            t.push_back(v);
    }
    return t;
}

// 20000 becomes "20k" and 2500000 becomes "2.5m". Negative values fail both tests and are printed
// in full by %g. Any new suffix needs a glyph in kFont, or it shows as '?'.
std::string Label(double v) {
    char b[32];
    if (v >= 1e6)
        snprintf(b, sizeof b, "%gm", v / 1e6);
    else if (v >= 1e4)
        snprintf(b, sizeof b, "%gk", v / 1e3);
    else
        snprintf(b, sizeof b, "%g", v);
    return b;
}

// Compares with a tolerance because ticks come from pow and log10 may miss the whole number
// slightly. Needs v above zero, which holds because WritePng calls it just for ticks of log axes.
bool IsDecade(double v) {
    double l = log10(v);
    return fabs(l - round(l)) < 1e-9;
}

// ---- PNG ---------------------------------------------------------------------------------

struct BitWriter {
    // Finished bytes go to out; acc holds the n bits still waiting, with n from 0 to 7 between
    // calls.
    std::vector<unsigned char> out;
    unsigned acc = 0;
    int n = 0;
    // The first bit written lands in bit 0 of the byte. Deflate's opening Bits(1, 1) and Bits(1,
    // 2) leave acc at 3 and n at 3.
    void Bits(unsigned v, int count) { // least significant bit first
        for (int i = 0; i < count; i++) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out.push_back(static_cast<unsigned char>(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    // A decoder walks the Huffman code from its first bit, hence the reverse order to Bits. On a
    // byte boundary, Code(0x30, 8) writes the byte 0x0c.
    void Code(unsigned code, int len) { // Huffman codes go most significant bit first
        for (int i = len - 1; i >= 0; i--)
            Bits((code >> i) & 1u, 1);
    }
    // Pads the last byte with zero bits. Call it once after the last symbol, since padding in
    // mid-stream would be read as codes.
    void Flush() {
        if (n)
            out.push_back(static_cast<unsigned char>(acc));
        acc = 0;
        n = 0;
    }
};

// Symbols 0 to 255 are bytes, 256 ends the block and higher ones are match lengths. Byte 255
// becomes the nine bits 0x1ff; the highest length symbol, 285, becomes 0xc5 in eight bits.
void Literal(BitWriter &bw, unsigned v) { // fixed code of a literal/length symbol
    if (v < 144)
        bw.Code(0x30 + v, 8);
    else if (v < 256)
        bw.Code(0x190 + (v - 144), 9);
    else if (v < 280)
        bw.Code(v - 256, 7);
    else
        bw.Code(0xc0 + (v - 280), 8);
}

// Repeats the byte before it len times, so at least one byte must already be in the stream. A len
// below 3 would run the search off the front of kBase.
void Match(BitWriter &bw, unsigned len) { // len 3..258 at distance 1
    static const unsigned kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    // Searches from the top, so 258 finds its own entry without extra bits. Length 20 stops at
    // base 19, index 12: symbol 269, then the rest, 1, in two extra bits.
    int i = 28;
    while (kBase[i] > len)
        i--;
    Literal(bw, 257 + static_cast<unsigned>(i));
    bw.Bits(len - kBase[i], kExtra[i]);
    bw.Code(0, 5); // distance code 0: distance 1
}

std::vector<unsigned char> Deflate(const std::vector<unsigned char> &data) {
    BitWriter bw;
    bw.Bits(1, 1); // last block
    bw.Bits(1, 2); // fixed Huffman codes
    size_t i = 0;
    while (i < data.size()) {
        const unsigned char c = data[i];
        // The first byte of a run goes out as a literal, which gives the matches something to
        // copy.
        Literal(bw, c);
        size_t run = 0;
        while (i + 1 + run < data.size() && data[i + 1 + run] == c)
            run++;
        i += 1 + run;
        // 300 equal bytes leave a run of 299, sent as matches of 258 and 41. A run of 260 leaves 2
        // after its first match, too short for another, and they follow as literals.
        while (run >= 3) {
            unsigned len = run > 258 ? 258 : static_cast<unsigned>(run);
            Match(bw, len);
            run -= len;
        }
        while (run--)
            Literal(bw, c);
    }
    Literal(bw, 256); // end of block
    bw.Flush();
    return bw.out;
}

unsigned Crc32(const unsigned char *p, size_t n, unsigned crc = 0) {
    static unsigned table[256];
    static bool ready = false;
    if (!ready) {
        // Entry k is the result of pushing the byte k through eight single-bit steps, so the main
        // loop needs one lookup per byte.
        for (unsigned k = 0; k < 256; k++) {
            unsigned c = k;
            for (int j = 0; j < 8; j++)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[k] = c;
        }
        ready = true;
    }
    // The complement here undoes the one at the end, so an earlier result can be passed as crc to
    // go on over more data.
    crc = ~crc;
    for (size_t i = 0; i < n; i++)
        crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, as PNG wants its numbers: 800 becomes 00 00 03 20.
void Put32(std::vector<unsigned char> &v, unsigned x) {
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<unsigned char>(x >> s));
}

// The length counts the data alone, but the checksum covers the type and the data, which is why
// body joins them. Empty data is valid and gives a chunk of 12 bytes.
void Chunk(std::vector<unsigned char> &png, const char *type, const std::vector<unsigned char> &data) {
    Put32(png, static_cast<unsigned>(data.size()));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    Put32(png, Crc32(body.data(), body.size()));
}

} // namespace

// pixels must hold at least width * height entries, and each must be a valid index into palette.
// The rows are framed with filter bytes, compressed, wrapped as a zlib stream and put into a
// single IDAT chunk.
std::vector<unsigned char> EncodePng(int width, int height, const std::vector<unsigned char> &pixels,
                                     const std::vector<unsigned> &palette) {
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> ihdr;
    Put32(ihdr, static_cast<unsigned>(width));
    Put32(ihdr, static_cast<unsigned>(height));
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0}); // 8-bit palette indexes
    Chunk(png, "IHDR", ihdr);
    std::vector<unsigned char> plte;
    for (unsigned c : palette)
        plte.insert(plte.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                 static_cast<unsigned char>(c)});
    // The palette has to come before the image data in the file.
    Chunk(png, "PLTE", plte);
    std::vector<unsigned char> raw; // each row behind its filter byte (0: none)
    raw.reserve(static_cast<size_t>(width + 1) * height);
    for (int y = 0; y < height; y++) {
        // With white as index 0, the filter byte continues the run, so blank rows merge into one
        // long run across row ends.
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + static_cast<long>(y) * width,
                   pixels.begin() + static_cast<long>(y + 1) * width);
    }
    unsigned a = 1, b = 0; // Adler-32 of the raw data
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // The zlib wrapping is these two header bytes, the deflate stream, then the Adler-32 of the
    // uncompressed bytes.
    std::vector<unsigned char> z = {0x78, 0x01};
    const std::vector<unsigned char> d = Deflate(raw);
    z.insert(z.end(), d.begin(), d.end());
    Put32(z, (b << 16) | a);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

// Returns false if no point can be drawn or the file can't be opened or fully written. The order
// of drawing matters, since later shapes paint over earlier ones: grid, frame, then the series in
// turn.
bool WritePng(const std::string &path, const Chart &chart, const std::vector<Series> &series) {
    double xlo = 1e300, xhi = -1e300, ylo = 1e300, yhi = -1e300;
    size_t longest_name = 0;
    for (const Series &s : series) {
        longest_name = std::max(longest_name, s.name.size());
        for (auto [x, y] : s.points) {
            // A log axis has no place for zero or negative values. The drawing loops below repeat
            // this test and must stay in step with it, or Map would take the log of such a value.
            if ((chart.logx && x <= 0) || (chart.logy && y <= 0))
                continue;
            xlo = std::min(xlo, x), xhi = std::max(xhi, x);
            ylo = std::min(ylo, y), yhi = std::max(yhi, y);
        }
    }
    // The bounds start crossed and stay so if no point was accepted.
    if (xlo > xhi)
        return false;
    const int scale = 2;
    // Twelve pixels for each character, plus room for the line sample. A longest name of 10
    // characters gives 170, and a right margin of 200.
    const int legend_w = static_cast<int>(longest_name) * 6 * scale + 50;
    const int left = 100, right = legend_w + 30, top = 60, bottom = 80;
    Canvas cv(chart.width, chart.height);
    // Pixel rows count downwards, so y0, the bottom of the plot, is the larger number. At height
    // 600, y0 is 520 and y1 is 60, and py puts a value halfway up the axis at 520 - 230 = 290.
    const int x0 = left, x1 = chart.width - right, y0 = chart.height - bottom, y1 = top;
    const Axis ax = MakeAxis(chart.logx, xlo, xhi), ay = MakeAxis(chart.logy, ylo, yhi);
    auto px = [&](double x) { return x0 + static_cast<int>(lround(ax.Map(x) * (x1 - x0))); };
    auto py = [&](double y) { return y0 - static_cast<int>(lround(ay.Map(y) * (y0 - y1))); };

    bool label_all = false;
    for (double t : Ticks(ax, &label_all)) {
        const int x = px(t);
        cv.Line(x, y1, x, y0, kGrid, 1);
        cv.Line(x, y0, x, y0 + 6, kBlack, 1);
        if (label_all || IsDecade(t)) {
            const std::string l = Label(t);
            cv.Text(x - TextWidth(l, scale) / 2, y0 + 12, l, scale, kBlack);
        }
    }
    // This call overwrites label_all, so the x axis labels must be finished by now.
    for (double t : Ticks(ay, &label_all)) {
        const int y = py(t);
        cv.Line(x0, y, x1, y, kGrid, 1);
        cv.Line(x0 - 6, y, x0, y, kBlack, 1);
        if (label_all || IsDecade(t)) {
            const std::string l = Label(t);
            // Right-aligned against the tick marks; 7 is half the 14-pixel height of a glyph at
            // scale 2.
            cv.Text(x0 - 12 - TextWidth(l, scale), y - 7, l, scale, kBlack);
        }
    }
    // Drawn after the grid because ticks at the ends of an axis put grid lines on the frame.
    cv.Line(x0, y0, x1, y0, kBlack, 1);
    cv.Line(x0, y0, x0, y1, kBlack, 1);
    cv.Line(x1, y0, x1, y1, kAxisGrey, 1);
    cv.Line(x0, y1, x1, y1, kAxisGrey, 1);
    cv.Text((chart.width - TextWidth(chart.title, scale)) / 2, 20, chart.title, scale, kBlack);
    cv.Text((x0 + x1 - TextWidth(chart.xlabel, scale)) / 2, y0 + 44, chart.xlabel, scale, kBlack);
    // TextUp starts at the bottom, so half the width is added, not subtracted. With y0 = 520, y1 =
    // 60 and a 58-pixel label, it starts at row 319 and centres near 290.
    cv.TextUp(24, (y0 + y1 + TextWidth(chart.ylabel, scale)) / 2, chart.ylabel, scale, kBlack);

    int ly = y1 + 10;
    for (size_t i = 0; i < series.size(); i++) {
        // Colours repeat after 8 series and marker shapes after 4, so series 0 and 4 share a shape
        // but not a colour, and series 8 looks like series 0.
        const unsigned char c =
            static_cast<unsigned char>(kFirstSeries + static_cast<int>(i) % kSeriesColours);
        // A sorted copy, as the caller's series is const. The line then runs from left to right;
        // points with equal x are joined in order of y.
        std::vector<std::pair<double, double>> pts = series[i].points;
        std::sort(pts.begin(), pts.end());
        int lastx = 0, lasty = 0;
        bool have = false;
        for (auto [x, y] : pts) {
            if ((chart.logx && x <= 0) || (chart.logy && y <= 0))
                continue;
            const int X = px(x), Y = py(y);
            if (have)
                cv.Line(lastx, lasty, X, Y, c, 2);
            lastx = X, lasty = Y, have = true;
        }
        for (auto [x, y] : pts)
            if (!((chart.logx && x <= 0) || (chart.logy && y <= 0)))
                cv.Marker(px(x), py(y), static_cast<int>(i), c);
        const int lx = x1 + 20;
        cv.Line(lx, ly + 7, lx + 24, ly + 7, c, 2);
        cv.Marker(lx + 12, ly + 7, static_cast<int>(i), c);
        cv.Text(lx + 32, ly, series[i].name, scale, kBlack);
        ly += 24;
    }

    const std::vector<unsigned char> png = EncodePng(cv.w, cv.h, cv.px, kPalette);
    // Binary mode matters: text mode on Windows would change the newline bytes in the data.
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may fail to reach the disk only then.
    return fclose(f) == 0 && ok;
}

} // namespace plot

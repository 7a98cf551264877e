// plot.h - a small line plot written straight to a PNG file, so that the
// comparison can draw its figures without a plotting library: log or linear
// axes, one line with markers per series, a legend, a 5x7 pixel font.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plot {

struct Series {
    std::string name;
    std::vector<std::pair<double, double>> points; // (x, y), drawn in x order
};

struct Chart {
    std::string title;
    std::string xlabel;
    std::string ylabel;
    bool logx = true;
    bool logy = true;
    int width = 960;
    int height = 600;
};

// Draws the series and writes the PNG; false when the file can't be written
// or there is nothing to draw.
bool WritePng(const std::string &path, const Chart &chart, const std::vector<Series> &series);

// Encodes an image of palette indexes (width * height bytes, row by row) as
// a PNG with the given palette of 0xRRGGBB colours.
std::vector<unsigned char> EncodePng(int width, int height, const std::vector<unsigned char> &pixels,
                                     const std::vector<unsigned> &palette);

} // namespace plot

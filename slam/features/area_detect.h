// AreaDetect: the part of an image in which corners are searched, in pixels, from bounds given as
// fractions of the image or as pixels; and the tile count of the tiled detector per image side.
#pragma once

struct AreaDetect {
    int min_y = 0;
    int max_y = 0;
    int min_x = 0;
    int max_x = 0;

    AreaDetect() = default;
    // Each bound v against its image side D (width for x, height for y): v < 0 is the image
    // border (0 for a minimum, D for a maximum), 0 <= v <= 1 a fraction floor(D * v), 1 < v < D a
    // pixel floor(v); v >= D (or not a number) falls back to the border with an ERROR line.
    AreaDetect(double min_x, double max_x, double min_y, double max_y, int width, int height);

    // This area clipped to a width x height image, so that every read of the detection stays
    // inside it; an inverted range becomes empty.
    AreaDetect clipped(int width, int height) const;
};

// Tile rows (or columns) of the tiled detector for an image side: 22 for 512, else 20. The second
// argument is not read.
int get_nb_vertical_tile(int size, int);

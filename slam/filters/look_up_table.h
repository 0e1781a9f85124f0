// A scalar quantity against a scalar abscissa (an IMU offset against temperature in °C) on a
// regular grid: per-cell Kalman fusion, prediction of unobserved cells, export to control points.
#pragma once

#include <vector>

namespace fq::pfil {

// Not thread safe: each table belongs to one filter state, used under that filter's serialisation.
class LookUpTable {
public:
    struct Cell {
        double value;
        double variance;
        bool set;  // observed through update or written by importTable; never cleared
    };

    // The exchange record of importTable / exportTable; the third field is a variance.
    struct ControlPoint {
        double abscissa;
        double value;
        double variance;
    };

    // Standard deviations are given, variances stored. Throws std::invalid_argument for fewer
    // than two cells or a step that is not positive and finite.
    LookUpTable(double firstAbscissa, double step, int cellCount, double defaultValue, double lowerBound,
                double upperBound, double initialStddev, double minStddev);
    LookUpTable(const LookUpTable&) = default;
    LookUpTable& operator=(const LookUpTable&) = default;

    // The default value outside the grid (or NaN); an unset cell is predicted from its set
    // neighbours first (the prediction is stored but the cell stays unset).
    double get(double t);
    // Fuses the mean of trunc(count) observations of standard deviation stddev into the cell of t,
    // then clamps the value to the bounds and floors the variance. Ignored outside the grid and for
    // a value, stddev or count that is not finite, or a negative stddev or count.
    void update(double t, double value, double stddev, double count);

    // Points inside the grid overwrite their cell and mark it set (a later point wins); the others
    // are reported on standard error and skipped.
    void importTable(const std::vector<ControlPoint>& points);
    // The set cells, reduced to at most maxPoints by dropping the interior point that its two
    // neighbours predict best. Throws std::runtime_error "LookUpTable internal error (cannot
    // export)" when maxPoints cannot be reached.
    std::vector<ControlPoint> exportTable(int maxPoints) const;
    // Every cell's abscissa and value on standard error.
    void dump() const;

    // Direct cell access; the set flag is not touched. std::out_of_range outside [0, cell count).
    double getValue(int index) const;
    void setValue(int index, double value);
    double getStddev(int index) const;
    void setStddev(int index, double stddev);
    // Square root of the variance of t's cell without prediction; the default value (not a
    // standard deviation) outside the grid.
    double getStddev(double t) const;

private:
    friend struct LookUpTableTestPeer;

    int cellCount() const { return static_cast<int>(cells.size()); }
    bool getCell(double t, int& index) const;
    // The two cells and weights of a linear interpolation at t: the nearest cell and its
    // neighbour on t's side (the nearest itself, with weight 0, when t lies on a cell). False
    // outside the grid or for NaN.
    bool getCells(double t, int& nearest, int& other, double& nearestWeight, double& otherWeight) const;
    void predictCell(int index);
    Cell& cellAt(int index);
    const Cell& cellAt(int index) const;

    std::vector<Cell> cells;
    double firstAbscissa;
    double step;
    double count;  // number of cells, as a double for the index computation
    double lastAbscissa;
    double defaultValue;
    double lowerBound;
    double upperBound;
    double initialVariance;
    double minVariance;
};

}  // namespace fq::pfil

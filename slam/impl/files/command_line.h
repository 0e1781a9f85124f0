// CommandLine: a program's arguments, listed on standard output when read, with checked access
// and conversion to numbers; a bad index is reported on standard output before it throws.
#pragma once

#include <string>
#include <vector>

class CommandLine {
public:
    // Stores argv[0..argc) and writes the argument listing to standard output.
    CommandLine(int argc, const char* const* argv);

    int size() const { return int(args.size()); }
    // Writes the coloured "Invalid index" report and the listing when index >= size(); never
    // throws. A negative index passes silently (the accessors then throw).
    void check(int index) const;

    // Each throws std::out_of_range("invalid vector<T> subscript") for an index outside the
    // arguments, after check.
    std::string to_string(int index) const;
    // Leading blanks skipped, the longest number taken, trailing characters ignored.
    // std::invalid_argument("invalid stod argument") / std::out_of_range("stod argument out of
    // range").
    float to_float(int index) const;
    // Base 10, as to_float; returned as float. std::invalid_argument("invalid stoi argument") /
    // std::out_of_range("stoi argument out of range") beyond 32 bits.
    float to_int(int index) const;

private:
    const std::string& at(int index) const;
    void write_listing() const;

    std::vector<std::string> args;
};

/*
 * Copies the program arguments, prints them between rules on standard output, and converts single
 * ones on request. Each conversion goes through at(), which first lets check() print its report
 * and then throws, so the console shows the valid arguments before the exception travels up.
 */
#include "slam/impl/files/command_line.h"

#include "slam/impl/log/couleur.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace {

void write_rule() { std::cout << std::string(41, '=') << '\n'; }

}  // namespace

CommandLine::CommandLine(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    write_rule();
    write_listing();
}

void CommandLine::write_listing() const {
    for (std::size_t j = 0; j < args.size(); ++j)
        std::cout << " [" << j << "]: " << args[j] << std::endl;
}

void CommandLine::check(int index) const {
    if (index < size()) return;
    write_rule();
    std::cout << couleur.bold() << couleur.red() << " CommandLine::Invalid index " << index << " / "
              << size() << couleur.reset() << std::endl;
    write_listing();
    write_rule();
}

const std::string& CommandLine::at(int index) const {
    check(index);
    // Tests both ends itself, because check() merely reports and lets a negative index through.
    if (index < 0 || index >= size()) throw std::out_of_range("invalid vector<T> subscript");
    return args[std::size_t(index)];
}

std::string CommandLine::to_string(int index) const { return at(index); }

float CommandLine::to_float(int index) const {
    const std::string& text = at(index);
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise be
    // taken for a failure of this call.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // An end pointer still at the start means no number was read, as for "abc" or an empty
    // argument.
    if (end == text.c_str()) throw std::invalid_argument("invalid stod argument");
    if (errno == ERANGE) throw std::out_of_range("stod argument out of range");
    return float(value);
}

float CommandLine::to_int(int index) const {
    const std::string& text = at(index);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) throw std::invalid_argument("invalid stoi argument");
    // Where long has 64 bits, 3000000000 parses without ERANGE, so the int range needs its own
    // test.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        throw std::out_of_range("stoi argument out of range");
    return float(value);
}

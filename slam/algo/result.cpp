#include "slam/algo/result.h"

Result::~Result() = default;
void Result::tic(const std::string&) {}
void Result::toc(const std::string&) {}

ResultLoc::ResultLoc() = default;
ResultLoc::~ResultLoc() = default;

void ResultLoc::tic(const std::string& name) {
    if (timings) timings->tic(name);
}

void ResultLoc::tic(const std::string& name, double t) {
    if (timings) timings->tic(name, t);
}

void ResultLoc::toc(const std::string& name) {
    if (timings) timings->toc(name);
}

double ResultLoc::dt(const std::string& name) { return timings ? timings->dt(name) : -1.0; }

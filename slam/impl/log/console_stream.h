// Console helpers beside the logger: AsyncCout (a line assembled piecewise and written at once),
// DbgFun (a silent scope marker) and ThreadStream (a buffered stream written whole on destruction).
#pragma once

#include <ostream>
#include <sstream>
#include <string>

// Every value is followed by one blank; dump() writes the line, flushes and starts again.
// Holds no lock: one thread at a time per instance.
class AsyncCout {
public:
    explicit AsyncCout(std::ostream& out_) : out(out_) {}

    template <typename T>
    AsyncCout& operator<<(const T& value) {
        buffer << value << ' ';
        return *this;
    }
    AsyncCout& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        buffer << manipulator << ' ';
        return *this;
    }
    AsyncCout& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        buffer << manipulator << ' ';
        return *this;
    }
    AsyncCout& dump();

private:
    std::ostream& out;
    std::stringstream buffer;
};

// The two process-wide instances, both on standard output.
extern AsyncCout async_cout;
extern AsyncCout async_cout_2;

// Keeps the place of a scope; writes nothing at construction or destruction.
struct DbgFun {
    DbgFun(std::string file_, int line_, std::string function_);

    std::string file;
    int line;
    std::string function;
};

// Buffers its insertions in fixed notation with the target's locale, precision and width, and
// writes them to the target in one write when destroyed (no line end added, no flush). One
// process-wide mutex serialises those writes, so texts of concurrent threads never mix.
class ThreadStream : public std::ostringstream {
public:
    explicit ThreadStream(std::ostream& target_);
    ~ThreadStream() override;

private:
    std::ostream& target;
};

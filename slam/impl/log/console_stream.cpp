/*
 * Assembles console text in memory and passes it to the target stream in one piece, on dump() or
 * on destruction.
 */
#include "slam/impl/log/console_stream.h"

#include <iostream>
#include <mutex>
#include <utility>

AsyncCout& AsyncCout::dump() {
    buffer << '\n';
    out << buffer.str();
    out.flush();
    // Empties the text only; formatting such as std::fixed carries over to the next line.
    buffer.str(std::string());
    return *this;
}

AsyncCout async_cout(std::cout);
AsyncCout async_cout_2(std::cout);

DbgFun::DbgFun(std::string file_, int line_, std::string function_)
    : file(std::move(file_)), line(line_), function(std::move(function_)) {}

namespace {

std::mutex& thread_stream_mutex() {
    // Never deleted, so streams destroyed during program exit can still lock it.
    static std::mutex* const mutex = new std::mutex();
    return *mutex;
}

}  // namespace

ThreadStream::ThreadStream(std::ostream& target_) : target(target_) {
    imbue(target.getloc());
    precision(target.precision());
    width(target.width());
    setf(std::ios::fixed, std::ios::floatfield);
}

ThreadStream::~ThreadStream() {
    const std::string text = str();
    std::lock_guard<std::mutex> lock(thread_stream_mutex());
    // Unformatted output, so the target's width does not pad the text.
    target.write(text.data(), std::streamsize(text.size()));
}

/*
 * Turns integers and mangled type names into text; demangle frees the malloc'd buffer of
 * __cxa_demangle through its unique_ptr and returns its input unchanged when demangling fails.
 */
#include "slam/lma/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace lma {

std::string to_string(const int& value) { return std::to_string(value); }

}  // namespace lma

namespace ttt::detail {

std::string demangle(const char* mangled) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(mangled);
}

}  // namespace ttt::detail

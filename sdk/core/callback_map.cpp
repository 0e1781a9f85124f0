// Log lines of the callback registries, kept out of the public template so that it needs no
// logging headers.
#include <wq/callback_map.h>

#include "sdk/core/logger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace wq::detail {
namespace {

// "wq::Pose" rather than the mangled "N2wq4PoseE"; the mangled name when demangling fails.
std::string readableTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

void logCallbackMapDeleted(const std::type_info& payload) {
    auto logger = wq::log::getLogger();
    if (logger->should_log(spdlog::level::trace)) logger->trace("delete CallbackMap {}", readableTypeName(payload));
}

void logCallbackIdsExhausted(const std::type_info& payload) {
    wq::log::getLogger()->error("CallbackMap {}: no callback identifier left, callback not registered",
                                readableTypeName(payload));
}

}  // namespace wq::detail

#include "transport/edge/src/edge_log.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace FqSlam::detail {

std::shared_ptr<spdlog::logger> edgeLogger() {
    // Never destroyed: an Edge destroyed during the process's exit still finds it.
    static auto* const logger = new std::shared_ptr<spdlog::logger>([] {
        auto created = std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
        created->set_level(spdlog::level::info);
        return created;
    }());
    return *logger;
}

}  // namespace FqSlam::detail

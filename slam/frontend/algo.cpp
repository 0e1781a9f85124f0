/*
 * Gives front ends shared defaults: detector setters and the mapping wait do nothing, map
 * switching is refused with false, and map access goes through the virtual get_mapping(). A null
 * coordinator makes the two solution getters throw, while the two hand-over calls log an error and
 * drop their argument.
 */
#include "slam/frontend/algo.h"

#include "slam/coordinator/mapping_interface.h"
#include "slam/impl/log/logger.h"

#include <stdexcept>
#include <utility>

Algo::~Algo() = default;

void Algo::set_detector_threshold(int) {}
void Algo::set_detector_target(int) {}
void Algo::set_detector_blur(int) {}
void Algo::wait_for_mapping() {}

const Solution& Algo::get_solution() const {
    const MappingInterface* mapping = get_mapping();
    if (!mapping) throw std::logic_error("Algo::get_solution: the front end has no mapping coordinator");
    return mapping->get_solution();
}

Solution& Algo::get_solution() {
    MappingInterface* mapping = get_mapping();
    if (!mapping) throw std::logic_error("Algo::get_solution: the front end has no mapping coordinator");
    return mapping->get_solution();
}

bool Algo::try_switch_to_map(const Solution&, std::function<void(fq::Transform_<double>)>, const Config&) {
    FQ_LOG(fq::log::ERROR) << "UNIMPLEMENTED !!! ";
    return false;
}

bool Algo::stop_switch_to_map() {
    FQ_LOG(fq::log::ERROR) << "UNIMPLEMENTED !!! ";
    return false;
}

// f is moved on only when a coordinator exists. Otherwise it is destroyed without being run, and
// since nothing is returned the log line is the one sign of it.
void Algo::apply_on_mapping(std::function<void(MappingInterface*)> f) {
    MappingInterface* mapping = get_mapping();
    if (!mapping) {
        FQ_LOG(fq::log::ERROR) << "no mapping coordinator: map job dropped";
        return;
    }
    mapping->apply_on_mapping(std::move(f));
}

void Algo::set_cslam_solution(const Solution& solution) {
    MappingInterface* mapping = get_mapping();
    if (!mapping) {
        FQ_LOG(fq::log::ERROR) << "no mapping coordinator: shared map dropped";
        return;
    }
    mapping->set_cslam_solution(solution);
}

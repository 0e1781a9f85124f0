#include "slam/coordinator/coordinator_base.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/coordinator/front_end_coordinator.h"
#include "slam/frame/result.h"
#include "slam/impl/misc/logger.h"
#include "slam/map/patches_index.h"

template <class Interface>
CoordinatorBase<Interface>::CoordinatorBase(Config config_, MappingServices services_, const std::string& name)
    : services(std::move(services_)),
      config(std::move(config_)),
      solution(config),
      pose_graph(solution),
      random_engine(5489u),
      patches_index(std::make_unique<PatchesIndex>()),
      optimize_timer("OptimizeMap") {
    CoordinatorManagers m = make_coordinator_managers(services, config, solution, pose_graph, name);
    keyframe_index = std::move(m.keyframe_index);
    reference_keyframe_index = std::move(m.reference_keyframe_index);
    loop_closure_manager = std::move(m.loop_closure_manager);
    loop_detector = std::move(m.loop_detector);
    surface_reconstruction = std::move(m.surface_reconstruction);
    overlaps = std::move(m.overlaps);
    FQ_LOG(fq::log::DEV) << "Create " << name;
    if (config.cslam && config.enable_online_loop_closure) {
        FQ_LOG(fq::log::WARNING) << name
                                 << ":: Cannot enable cslam and loop closure at the same time; disabling online "
                                    "loop closure";
        config.enable_online_loop_closure = false;
    }
    objects.reset(config);
}

template <class Interface>
CoordinatorBase<Interface>::~CoordinatorBase() = default;

template <class Interface>
void CoordinatorBase<Interface>::call_loop() {
    std::lock_guard lock(mutex);
    if (run_loop(services, solution, config)) local_keyframes.clear();
}

template <class Interface>
void CoordinatorBase<Interface>::update_objects(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    if (objects_update_count++ % 10 == 0) objects.update_anchors(solution, local_base, loc);
}

template <class Interface>
LocalBase CoordinatorBase<Interface>::update_more(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << " Update more " << loc.pose.time;
    local_base = update_more_base(solution, local_keyframes, config);
    if (config.more_3d_points_size != 0)
        update_more_points(overlaps, solution, config, local_base, loc, update_more_tag);
    local_base.objects = objects;
    return local_base;
}

template <class Interface>
LocalBase CoordinatorBase<Interface>::update_with_last_kf(ResultLoc& loc) {
    std::lock_guard lock(mutex);
    if (!solution.poses.empty()) {
        const std::vector<std::uint32_t> best =
            pose_graph.best_neighbours(solution.poses.size() - 1, config.nb_opt_key_frames);
        local_keyframes.assign(best.begin(), best.end());
        local_base = solution.local(local_keyframes, config);
        local_base = this->update_more(loc);
    }
    return local_base;
}

template <class Interface>
void CoordinatorBase<Interface>::reset_more() {
    std::lock_guard lock(mutex);
    if (config.more_3d_points_size == 0) return;
    FQ_LOG(fq::log::DEV) << " Reset more ";
    reset_more_points(overlaps);
}

template <class Interface>
void CoordinatorBase<Interface>::apply_on_solution(std::function<void(Solution&)> f) {
    std::lock_guard lock(mutex);
    if (f) f(solution);
}

template <class Interface>
void CoordinatorBase<Interface>::apply_on_mapping(std::function<void(MappingInterface*)> f) {
    std::lock_guard lock(mutex);
    if (f) f(this);
}

template <class Interface>
int CoordinatorBase<Interface>::add_3d_anchor(const AnchorType& type, Eigen::Vector3d position, double radius,
                                              double param) {
    std::lock_guard lock(mutex);
    return add_anchor(objects, type, position, radius, param);
}

template <class Interface>
bool CoordinatorBase<Interface>::control_anchor(int id, const ControlAnchor& command) {
    std::lock_guard lock(mutex);
    return objects.control_anchor(solution, id, command);
}

template <class Interface>
void CoordinatorBase<Interface>::pushRgb(const std::shared_ptr<FqSlamRGB>& rgb, const w::PoseT& pose) {
    std::lock_guard lock(mutex);
    if (surface_reconstruction) surface_reconstruction->pushRgb(rgb, pose);
}

template <class Interface>
void CoordinatorBase<Interface>::pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) {
    std::lock_guard lock(mutex);
    if (surface_reconstruction) surface_reconstruction->pushTof(frame, pose);
}

template <class Interface>
bool CoordinatorBase<Interface>::try_to_add_keyframe_while_lost(ResultLoc& loc, ResultLoc& source) {
    std::lock_guard lock(mutex);
    return add_keyframe_while_lost(solution, pose_graph, config, overlaps, services, keyframe_index.get(),
                                   local_keyframes, loc, source);
}

template <class Interface>
void CoordinatorBase<Interface>::add_grid(const std::string& name, const fq::Transform_<double>& pose, int a, int b,
                                          double size, double) {
    std::lock_guard lock(mutex);
    add_chessboard(objects, solution, config, pose_graph, services, name, pose, a, b, size);
}

template <class Interface>
void CoordinatorBase<Interface>::reset_common() {
    std::lock_guard lock(mutex);
    FQ_LOG(fq::log::DEV) << "Reset mapping";
    solution.reset(config);
    pose_graph.reset();
    reset_more_points(overlaps);
    objects.reset(config);
    patches_index = std::make_unique<PatchesIndex>();
    local_keyframes.clear();
    local_base = LocalBase(std::array<std::uint64_t, 2>{0, 0});
    reset_managers(keyframe_index.get(), loop_closure_manager.get(), loop_detector.get());
    loop_submit_times.clear();
    objects_update_count = 0;
    jump_count = 0;
}

template <class Interface>
void CoordinatorBase<Interface>::localize_without_prior(ResultLoc& loc, const LocalBase& base) {
    ::localize_without_prior(services, config, loc, base);
}

template <class Interface>
void CoordinatorBase<Interface>::widen_single_local_keyframe() {
    if (local_keyframes.size() != 1) return;
    const std::vector<std::uint32_t> best = pose_graph.best_neighbours(local_keyframes[0], 3);
    local_keyframes.assign(best.begin(), best.end());
}

template <class Interface>
void CoordinatorBase<Interface>::rebuild_indexes() {
    if (reference_keyframe_index) reference_keyframe_index->reset(solution);
    if (keyframe_index) keyframe_index->reset(solution);
}

template <class Interface>
void CoordinatorBase<Interface>::replace_map(Solution replacement) {
    const auto hooks = solution.get_cpy_cb();
    solution = std::move(replacement);
    solution.get_ref_cb() = hooks;
}

template class CoordinatorBase<MappingInterface>;
template class CoordinatorBase<FrontEndCoordinator>;

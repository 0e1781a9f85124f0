#include "slam/input/input_buffers.h"

#include "slam/impl/log/logger.h"

template class InputRing<FqSlamOdo>;
template class InputRing<LidarData>;

InputRing<FqSlamOdo>& global_odo_buffer() {
    static InputRing<FqSlamOdo> buffer;
    return buffer;
}

InputRing<LidarData>& global_lidar_buffer() {
    static InputRing<LidarData> buffer;
    return buffer;
}

void add_input_odo(FqSlamOdo sample) { global_odo_buffer().push(sample); }

void add_input_lidar(FqSlamLidar scan) {
    if (!is_readable(scan)) {
        FQ_LOG(fq::log::ERROR) << "add_input_lidar: refused scan with n=" << scan.n;
        return;
    }
    global_lidar_buffer().push(slam_to_core(scan));
}

bool take_input_odo(FqSlamOdo& out) { return global_odo_buffer().take(out); }

bool take_input_lidar(LidarData& out) { return global_lidar_buffer().take(out); }

// The facade's callback bookkeeping: per stream kind, the connections by identifier and the last
// identifier handed out.
#pragma once

#include "transport/common/include/callback_gate.h"

#include <map>

namespace FqSlam {

struct VscCallbackKind {
    std::map<int, wq::GatedConnection> connections;
    int counter = 0;  // ids count from 1 and are never reused
};

struct VscCallbackIds {
    VscCallbackKind tof;
    VscCallbackKind rgb;
    VscCallbackKind rgb2;
    VscCallbackKind stereo;
    VscCallbackKind stereoB;
    VscCallbackKind stereoUndistorted;
    VscCallbackKind eyetracking;
    VscCallbackKind audio;
    VscCallbackKind stereoDepth;
    VscCallbackKind object;
    VscCallbackKind cnnRaw;
    VscCallbackKind thermal;
    VscCallbackKind edgeLoc;
};

}  // namespace FqSlam

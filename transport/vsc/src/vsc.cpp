#include "transport/vsc/include/vsc.h"

#include "transport/vsc/src/vsc_private.h"

namespace FqSlam {

VSC::VSC(bool) : m_engine(std::make_unique<VSC_Private>()) {}

VSC::~VSC() {
    stopPlay();
    m_playFile.close();
}

int VSC::getVscThreadId() const { return m_engine->getVscThreadId(); }

bool VSC::startRgbStreaming(uint8_t formatIndex, uint8_t frameIndex, uint8_t camera) { return m_engine->startRgbStreaming(formatIndex, frameIndex, camera); }

bool VSC::stopRgbStreaming(uint8_t camera) { return m_engine->stopRgbStreaming(camera); }

bool VSC::startTofStreaming(uint8_t formatIndex, uint8_t frameIndex) { return m_engine->startTofStreaming(formatIndex, frameIndex); }

bool VSC::stopTofStreaming() { return m_engine->stopTofStreaming(); }

bool VSC::startAudioStreaming() { return m_engine->startAudioStreaming(); }

bool VSC::stopAudioStreaming() { return m_engine->stopAudioStreaming(); }

bool VSC::setAudioParameters(const audio_arg_t* parameters) { return m_engine->setAudioParameters(parameters); }

bool VSC::startSpeakerStreaming() { return m_engine->startSpeakerStreaming(); }

bool VSC::stopSpeakerStreaming() { return m_engine->stopSpeakerStreaming(); }

bool VSC::startStereoDepthStreaming(SGBM_TYPE type, const sgbm_config* config) { return m_engine->startStereoDepthStreaming(type, config); }

bool VSC::stopStereoDepthStreaming(SGBM_TYPE type) { return m_engine->stopStereoDepthStreaming(type); }

bool VSC::startEyetrackingStreaming() { return m_engine->startEyetrackingStreaming(); }

bool VSC::stopEyetrackingStreaming() { return m_engine->stopEyetrackingStreaming(); }

bool VSC::startThermalStreaming() { return m_engine->startThermalStreaming(); }

bool VSC::stopThermalStreaming() { return m_engine->stopThermalStreaming(); }

bool VSC::setThermalMode(ThermalMode mode) { return m_engine->setThermalMode(mode); }

bool VSC::startStereoStreaming() { return m_engine->startStereoStreaming(); }

bool VSC::stopStereoStreaming() { return m_engine->stopStereoStreaming(); }

bool VSC::startStereoBStreaming() { return m_engine->startStereoBStreaming(); }

bool VSC::stopStereoBStreaming() { return m_engine->stopStereoBStreaming(); }

bool VSC::startEdgeLocStreaming() { return m_engine->startEdgeLocStreaming(); }

bool VSC::stopEdgeLocStreaming() { return m_engine->stopEdgeLocStreaming(); }

bool VSC::sendEdgeLocData(std::pair<std::shared_ptr<const int8_t>, uint64_t> data) { return m_engine->sendEdgeLocData(std::move(data)); }

bool VSC::startCnnStreaming() { return m_engine->startCnnStreaming(); }

bool VSC::stopCnnStreaming() { return m_engine->stopCnnStreaming(); }

bool VSC::camControl(const wqusb_data_t* data) { return m_engine->camControl(data); }

}  // namespace FqSlam

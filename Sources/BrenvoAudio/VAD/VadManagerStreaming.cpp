// Streaming detection of VadManager: the model step followed by the hysteresis decision.
#include "BrenvoAudio/VAD/VadManager.h"
#include "BrenvoAudio/VAD/VadStreamHysteresis.h"

namespace brenvo {

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    VadResult chunkResult = processChunk(chunk, state.modelState);
    // The position advances by the caller's chunk length, not the model's window: 1000 samples
    // count as 1000 although the model sees 4096.
    VadStreamResult result =
        VadStreamHysteresis::advance(state, chunkResult.probability, static_cast<int64_t>(chunk.size()), config,
                                     config_.defaultThreshold, returnSeconds, timeResolution);
    // The advance step only copies the old model state, so without this line the next chunk would
    // repeat from stale recurrent values.
    result.state.modelState = std::move(chunkResult.outputState);
    return result;
}

}  // namespace brenvo

/*
 * Builds each streaming error through a named factory that pairs its case with a fixed sentence,
 * appending the cause or message where one is passed.
 */
#include "BrenvoAudio/ASR/Streaming/StreamingAsrError.h"

namespace brenvo {

std::string_view audioSourceName(AudioSource source) {
    return source == AudioSource::microphone ? "microphone" : "system";
}

StreamingAsrError StreamingAsrError::streamAlreadyExists(AudioSource source) {
    // The source goes into both the sentence and source(), while detail() stays empty.
    return {Case::streamAlreadyExists,
            "A stream already exists for source: " + std::string(audioSourceName(source)),
            {},
            source};
}

StreamingAsrError StreamingAsrError::audioBufferProcessingFailed(const std::string& underlying) {
    // An underlying "bad format" gives the description "Audio buffer processing failed: bad
    // format", while detail() keeps the bare "bad format", so a caller need not cut the prefix
    // off.
    return {Case::audioBufferProcessingFailed, "Audio buffer processing failed: " + underlying, underlying};
}

StreamingAsrError StreamingAsrError::audioConversionFailed(const std::string& underlying) {
    return {Case::audioConversionFailed, "Audio conversion failed: " + underlying, underlying};
}

StreamingAsrError StreamingAsrError::modelProcessingFailed(const std::string& underlying) {
    return {Case::modelProcessingFailed, "Model processing failed: " + underlying, underlying};
}

StreamingAsrError StreamingAsrError::invalidConfiguration(const std::string& message) {
    return {Case::invalidConfiguration, "Invalid configuration: " + message, message};
}

StreamingAsrError StreamingAsrError::modelsNotLoaded() {
    return {Case::modelsNotLoaded, "ASR models have not been loaded"};
}

StreamingAsrError StreamingAsrError::bufferOverflow() {
    return {Case::bufferOverflow, "Audio buffer overflow occurred"};
}

}  // namespace brenvo

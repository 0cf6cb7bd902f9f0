/*
 * Captures microphone input through a tap whose buffers are converted, measured and appended to a
 * shared sample list. The owner's calls switch the tap and engine on and off, while the tap
 * handler and the read accessors meet only in the state guarded by the mutex. Stopping hands the
 * samples over; cancelling wipes them. Both shut down the capture before touching the samples, so
 * no late buffer can be added afterwards.
 */
#include "KavelNativeApp/Runtime/MicrophoneRecorder.h"

#include "Platform/Core/DomainError.h"

#include <algorithm>
#include <cmath>

namespace kavel::app {

namespace {

platform::DomainError recorderError(int code, const char* description) {
    return platform::DomainError(std::string(MicrophoneRecorder::errorDomain), code, description);
}

std::optional<platform::AudioFormat> makeTargetFormat() {
    return platform::AudioFormat::make(platform::CommonFormat::float32, 16000.0, 1, false);
}

}  // namespace

MicrophoneRecorder::MicrophoneRecorder() : MicrophoneRecorder(platform::makeDefaultMicrophoneInput()) {}

MicrophoneRecorder::MicrophoneRecorder(std::unique_ptr<platform::AudioInput> input) : engine_(std::move(input)) {}

MicrophoneRecorder::~MicrophoneRecorder() {
    // After these return no tap call runs, so buffers never reach a recorder that is going away.
    engine_->removeTap();
    engine_->stop();
}

void MicrophoneRecorder::prepare() {
    const platform::AudioFormat input = engine_->outputFormat();
    // The negated comparison also refuses a NaN rate, which "<= 0" would let through.
    if (!(input.sampleRate > 0)) throw recorderError(1, "No audio input available");
    if (!makeTargetFormat()) throw recorderError(2, "Could not create target audio format");
}

void MicrophoneRecorder::start() {
    if (isRunning_) return;
    prepare();
    // The format is read again after prepare, and the converter is built from this reading, so it
    // gets its own checks.
    const platform::AudioFormat input = engine_->outputFormat();
    if (!makeTargetFormat()) throw recorderError(3, "Could not create target audio format");
    if (!(input.sampleRate > 0)) throw recorderError(1, "No audio input available");

    // The tap handler uses the converter, so an old tap must be gone before the converter is
    // replaced.
    engine_->removeTap();
    converter_ = std::make_unique<CaptureConverter>(
        input, CaptureConverter::Options{.minimumOneFrame = true, .compareSampleType = true});
    {
        // Cleared before the tap is installed; later, this could discard the first buffers of the
        // new recording.
        std::lock_guard lock(lock_);
        state_.samples.clear();
        state_.currentPower = silenceLevel;
    }
    engine_->installTap(tapBufferFrames, [this](const platform::PCMBuffer& buffer) { handleBuffer(buffer); });
    engine_->start();
    // Set only once the engine has started: if that throws, the recorder still counts as not
    // running and start can be tried again.
    isRunning_ = true;
}

void MicrophoneRecorder::handleBuffer(const platform::PCMBuffer& buffer) {
    // Conversion and level are worked out before the lock is taken, so readers wait only for the
    // append.
    std::optional<std::vector<float>> samples = converter_->convert(buffer);
    if (!samples || samples->empty()) return;
    const float level = calculatePower(*samples);
    std::lock_guard lock(lock_);
    state_.samples.insert(state_.samples.end(), samples->begin(), samples->end());
    state_.currentPower = level;
}

// Call this without holding the mutex: a tap call still finishing may need it.
void MicrophoneRecorder::halt() {
    isRunning_ = false;
    engine_->removeTap();
    engine_->stop();
}

std::optional<std::vector<float>> MicrophoneRecorder::stop() {
    if (!isRunning_) return std::nullopt;
    halt();
    std::vector<float> samples;
    {
        std::lock_guard lock(lock_);
        // The swap takes the samples without copying and leaves the shared list empty.
        samples.swap(state_.samples);
        state_.currentPower = silenceLevel;
    }
    if (samples.empty()) return std::nullopt;
    return samples;
}

void MicrophoneRecorder::cancel() {
    // Runs even when not recording, so samples left in the state are wiped too.
    halt();
    std::lock_guard lock(lock_);
    // Overwrite before letting go, so the abandoned speech does not linger in freed memory.
    std::fill(state_.samples.begin(), state_.samples.end(), 0.0f);
    state_.samples.clear();
    state_.currentPower = silenceLevel;
}

std::vector<float> MicrophoneRecorder::currentSamples() const {
    std::lock_guard lock(lock_);
    return state_.samples;
}

float MicrophoneRecorder::currentPower() const {
    std::lock_guard lock(lock_);
    return state_.currentPower;
}

float MicrophoneRecorder::calculatePower(std::span<const float> samples) {
    if (samples.empty()) return silenceLevel;
    double sum = 0;
    for (const float sample : samples) {
        const float square = sample * sample;
        sum += static_cast<double>(square);
    }
    const double mean = sum / static_cast<double>(samples.size());
    // Zero has no finite logarithm, and a NaN mean also ends here as silence.
    if (!(mean > 0)) return silenceLevel;
    // A constant 0.1 has a mean square of 0.01, giving -20 dB; a constant 1.0 gives 0 dB.
    const auto level = static_cast<float>(10.0 * std::log10(mean));
    return level <= silenceLevel ? silenceLevel : level;
}

}  // namespace kavel::app

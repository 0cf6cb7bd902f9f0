/*
 * Gathers audio in a buffer and transcribes the whole of it again once enough new samples have
 * come. Both addAudio and finish decide under the mutex whether a pass is due and copy the buffer
 * and configuration, run the recogniser unlocked, then lock again to store the outcome. The count
 * of new samples is what links the calls: it makes a pass due, and a completed pass sets it back
 * to zero.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3StreamingManager.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrManager.h"
#include "BrenvoAudio/ASR/Qwen3/Qwen3Logger.h"
#include "Platform/Core/NumberFormat.h"

#include <cmath>

namespace brenvo {
namespace {

constexpr double qwen3SampleRate = 16000.0;
constexpr int maxNewTokens = 512;

const Qwen3Logger& qwen3StreamingManagerLogger() {
    static const Qwen3Logger instance("Qwen3StreamingManager");
    return instance;
}

double seconds(std::size_t samples) {
    return static_cast<double>(samples) / qwen3SampleRate;
}

// The first `count` characters (Unicode scalars) of a UTF-8 text.
std::string prefixCharacters(const std::string& text, std::size_t count) {
    std::size_t i = 0, seen = 0;
    while (i < text.size() && seen < count) {
        // Steps over one lead byte and then its continuation bytes (10xxxxxx), so the cut cannot
        // fall inside a multi-byte character.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++seen;
    }
    return text.substr(0, i);
}

}  // namespace

Qwen3StreamingManager::Qwen3StreamingManager(std::shared_ptr<Qwen3AsrManager> asrManager, Qwen3StreamingConfig config)
    : asrManager_(std::move(asrManager)), config_(std::move(config)) {}

// A pass already running keeps the configuration it copied; the new values count from the next
// check made under the lock.
void Qwen3StreamingManager::configure(const Qwen3StreamingConfig& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
}

void Qwen3StreamingManager::reset() {
    std::lock_guard lock(mutex_);
    audioBuffer_.clear();
    lastTranscript_.clear();
    samplesSinceLastTranscribe_ = 0;
}

std::string Qwen3StreamingManager::transcribeBuffer(const std::vector<float>& buffer,
                                                    const Qwen3StreamingConfig& config) const {
    if (config.language) return asrManager_->transcribe(buffer, *config.language, maxNewTokens);
    return asrManager_->transcribe(buffer, std::optional<std::string>(), maxNewTokens);
}

std::optional<Qwen3StreamingResult> Qwen3StreamingManager::addAudio(const std::vector<float>& samples) {
    std::vector<float> snapshot;
    Qwen3StreamingConfig config;
    {
        std::lock_guard lock(mutex_);
        audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
        samplesSinceLastTranscribe_ += static_cast<long long>(samples.size());
        // Both thresholds must be met. With the defaults and pieces of 0.5 s, the fourth call
        // reaches 32000 new samples, or 2 s, and runs the first pass; the next one comes after 2 s
        // more.
        if (seconds(audioBuffer_.size()) < config_.minAudioSeconds ||
            static_cast<double>(samplesSinceLastTranscribe_) / qwen3SampleRate < config_.chunkSeconds) {
            return std::nullopt;
        }
        const double limitSamples = std::floor(config_.maxAudioSeconds * qwen3SampleRate);
        // Converting a negative double to an unsigned type is undefined, hence the test. The
        // default of 30 s gives 480000 samples.
        const std::size_t limit = limitSamples > 0 ? static_cast<std::size_t>(limitSamples) : 0;
        if (audioBuffer_.size() > limit) {
            const std::size_t dropped = audioBuffer_.size() - limit;
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(dropped));
            qwen3StreamingManagerLogger().debug("Trimmed " + std::to_string(dropped) + " samples to stay under " +
                                                platform::formatFixed(config_.maxAudioSeconds, 6) + "s limit");
        }
        // Copied because other calls may change the buffer and configuration once the lock is
        // released.
        snapshot = audioBuffer_;
        config = config_;
    }

    // The recogniser works without the wrapper's lock, so other calls can run meanwhile.
    std::string text = transcribeBuffer(snapshot, config);

    std::lock_guard lock(mutex_);
    lastTranscript_ = text;
    samplesSinceLastTranscribe_ = 0;
    qwen3StreamingManagerLogger().debug("Streaming update: " + platform::formatFixed(seconds(snapshot.size()), 1) +
                                        "s audio -> " + "\"" + prefixCharacters(text, 50) + "...\"");
    // The duration is that of the audio actually transcribed, not of a buffer that may have grown
    // since. The text is moved only here, after it has been stored and logged.
    return Qwen3StreamingResult{std::move(text), seconds(snapshot.size()), false};
}

Qwen3StreamingResult Qwen3StreamingManager::finish() {
    std::vector<float> snapshot;
    Qwen3StreamingConfig config;
    bool pass = false;
    {
        std::lock_guard lock(mutex_);
        const double minimum = std::floor(config_.minAudioSeconds * qwen3SampleRate);
        // chunkSeconds plays no part here: with the default minimum, a remainder of 0.3 s still
        // gets a pass if the buffer holds at least 16000 samples. Without new samples the last
        // transcript already stands.
        pass = samplesSinceLastTranscribe_ > 0 && static_cast<double>(audioBuffer_.size()) >= minimum;
        if (pass) {
            snapshot = audioBuffer_;
            config = config_;
        }
    }
    std::optional<std::string> text;
    // If the recogniser throws, nothing has been cleared yet, so finish can be called again.
    if (pass) text = transcribeBuffer(snapshot, config);

    std::lock_guard lock(mutex_);
    if (text) lastTranscript_ = *text;
    qwen3StreamingManagerLogger().info("Streaming finished: " + platform::formatFixed(seconds(audioBuffer_.size()), 1) +
                                       "s audio");
    // Must be built before the clearing below. When no pass ran, it carries the transcript of the
    // last one, or an empty text if there was none.
    Qwen3StreamingResult result{lastTranscript_, seconds(audioBuffer_.size()), true};
    audioBuffer_.clear();
    lastTranscript_.clear();
    samplesSinceLastTranscribe_ = 0;
    return result;
}

std::string Qwen3StreamingManager::currentTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

double Qwen3StreamingManager::currentAudioDuration() const {
    std::lock_guard lock(mutex_);
    return seconds(audioBuffer_.size());
}

}  // namespace brenvo

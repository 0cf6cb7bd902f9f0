/*
 * Turns microphone buffers into a growing transcript across two threads. The capture callback
 * collects samples, cuts fixed-size chunks into a queue and posts a drain; the serial background
 * executor takes the chunks out one at a time, runs the transcriber and appends its text. Stopping
 * ends capture first, then queues the padded rest and waits for a last drain. Samples, queue and
 * transcript have a lock each, and none of them is held while the transcriber or the partial-text
 * callback runs.
 */
#include "KavelNativeApp/Runtime/StreamingDictationController.h"

#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "KavelNativeApp/Runtime/RuntimeText.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Log/UnifiedLog.h"

#include <chrono>
#include <future>

namespace kavel::app {

namespace {

// The recognised text is the user's speech: it goes to unified logging at debug level only.
void logSpeech(const std::string& message) {
    platform::UnifiedLog::emit(runtimeLog::subsystem, runtimeLog::category, platform::LogType::debug, message);
}

std::string milliseconds(std::chrono::steady_clock::duration elapsed) {
    return platform::formatFixed(std::chrono::duration<double, std::milli>(elapsed).count(), 0);
}

}  // namespace

StreamingDictationController::StreamingDictationController(std::shared_ptr<NemotronStreamingTranscriber> transcriber)
    : StreamingDictationController(std::move(transcriber), platform::makeDefaultMicrophoneInput()) {}

StreamingDictationController::StreamingDictationController(std::shared_ptr<NemotronStreamingTranscriber> transcriber,
                                                           std::unique_ptr<platform::AudioInput> input)
    : transcriber_(std::move(transcriber)), recorder_(std::move(input)) {}

StreamingDictationController::~StreamingDictationController() {
    // Posted tasks and the recorder's callback use this object, so an active dictation is ended
    // and its queue drained while the members still exist.
    if (isActive_.load()) stop();
}

void StreamingDictationController::setOnPartialText(PartialTextCallback callback) {
    onPartialText_ = std::move(callback);
}

void StreamingDictationController::start() {
    // The exchange tests and sets in one step, so a second start() during a dictation returns
    // before it can clear the transcript or the queued audio.
    if (isActive_.exchange(true)) return;
    {
        std::lock_guard lock(transcriptLock_);
        fullTranscript_.clear();
    }
    {
        std::lock_guard lock(bufferLock_);
        sampleBuffer_.clear();
    }
    {
        std::lock_guard lock(queueLock_);
        chunkQueue_.clear();
    }
    // Set before the recorder starts, so that the first captured buffer already finds it.
    recorder_.setOnAudioBuffer([this](std::vector<float> samples) { handleAudioBuffer(std::move(samples)); });
    try {
        recorder_.prepare();
        recorder_.start();
    } catch (const std::exception& error) {
        runtimeLog::line(std::string("[streaming-dictation] mic start failed: ") + error.what());
        return;
    }
    runtimeLog::line("[streaming-dictation] mic started");
    // Creating the state here keeps start() from waiting for it. The drain at the end of the task
    // picks up the chunks that were queued meanwhile.
    background_.post([this] {
        try {
            streamState_ = transcriber_->makeStreamState();
        } catch (const std::exception& error) {
            streamStateFailed_ = true;
            runtimeLog::line(std::string("[streaming-dictation] failed to create stream state: ") + error.what());
            return;
        }
        runtimeLog::line("[streaming-dictation] stream state ready, draining queued chunks");
        drainQueue();
    });
}

void StreamingDictationController::handleAudioBuffer(std::vector<float> samples) {
    if (!isActive_.load()) return;
    std::vector<std::vector<float>> chunks;
    {
        std::lock_guard lock(bufferLock_);
        sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
        size_t taken = 0;
        // Cuts every whole chunk and keeps the rest for the next buffer: with 20,000 samples held,
        // two chunks are cut, taken ends at 17,920 and 2,080 samples stay. Counting in taken lets
        // the front be erased once, after the loop, so the iterators stay valid while chunks are
        // copied.
        while (sampleBuffer_.size() - taken >= static_cast<size_t>(chunkSamples)) {
            const auto first = sampleBuffer_.begin() + static_cast<std::ptrdiff_t>(taken);
            chunks.emplace_back(first, first + chunkSamples);
            taken += chunkSamples;
        }
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    if (chunks.empty()) return;
    {
        std::lock_guard lock(queueLock_);
        for (auto& chunk : chunks) chunkQueue_.push_back(std::move(chunk));
    }
    // One drain is posted per buffer, however many chunks it completed. A drain empties the whole
    // queue, so a later one may find nothing and simply return.
    postDrain();
}

void StreamingDictationController::postDrain() {
    background_.post([this] { drainQueue(); });
}

void StreamingDictationController::drainQueue() {
    while (true) {
        std::vector<float> chunk;
        {
            // The lock covers only the removal, so the capture thread can go on adding chunks
            // while the transcriber works.
            std::lock_guard lock(queueLock_);
            if (chunkQueue_.empty()) return;
            chunk = std::move(chunkQueue_.front());
            chunkQueue_.pop_front();
        }
        if (!streamState_) {
            // Only when the state could not be made; until it exists no drain runs.
            runtimeLog::line("[streaming-dictation] no stream state, skipping chunk");
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        std::optional<std::string> text;
        // The loop tests whether the optional is set, not whether the string has content, so an
        // empty result counts as success and is not tried again.
        for (int attempt = 0; attempt < 2 && !text; ++attempt) {
            NemotronStreamingTranscriber::StreamState state = *streamState_;  // the copy survives a failure
            try {
                text = transcriber_->transcribeChunk(chunk, state);
                streamState_ = std::move(state);
            } catch (const std::exception& error) {
                runtimeLog::line(std::string("[streaming-dictation] chunk error: ") + error.what());
            }
        }
        // After two failures streamState_ is still the one from before this chunk, and the next
        // chunk continues from there.
        if (!text) continue;
        const std::string took = milliseconds(std::chrono::steady_clock::now() - started);
        if (text->empty()) {
            runtimeLog::line("[streaming-dictation] chunk → (silence) (" + took + "ms)");
            continue;
        }
        std::string transcript;
        {
            std::lock_guard lock(transcriptLock_);
            fullTranscript_ += *text;
            // Copied under the lock so that the callback can run without it.
            transcript = fullTranscript_;
        }
        logSpeech("[streaming-dictation] chunk → \"" + *text + "\" (" + took + "ms)");
        if (onPartialText_) onPartialText_(transcript);
    }
}

std::string StreamingDictationController::stop() {
    // A repeated stop(), or one without a start(), returns the transcript as it stands and leaves
    // the recorder and the queue alone.
    if (!isActive_.exchange(false)) {
        std::lock_guard lock(transcriptLock_);
        return fullTranscript_;
    }
    recorder_.stop();  // the returned chunk file is not needed here
    std::vector<float> remainder;
    {
        std::lock_guard lock(bufferLock_);
        remainder.swap(sampleBuffer_);
    }
    if (!remainder.empty()) {
        // The rest is shorter than a chunk, because handleAudioBuffer has cut out all whole ones,
        // so this only lengthens it: 2,080 samples gain 6,880 zeros.
        remainder.resize(chunkSamples, 0.0f);
        std::lock_guard lock(queueLock_);
        chunkQueue_.push_back(std::move(remainder));
    }
    // Queued behind every drain already posted, so it runs when they are done.
    std::promise<void> finished;
    // The task refers to the local promise, so this call must not return before the wait below has
    // ended.
    background_.post([&] {
        drainQueue();
        finished.set_value();
    });
    finished.get_future().wait();

    std::string transcript;
    {
        std::lock_guard lock(transcriptLock_);
        transcript = fullTranscript_;
    }
    const std::vector<std::string> characters = text::characters(transcript);
    std::string head;
    // Only the log line is shortened. Cutting at 100 user-perceived characters instead of bytes
    // keeps an accented letter or an emoji whole.
    for (size_t i = 0; i < characters.size() && i < 100; ++i) head += characters[i];
    logSpeech("[streaming-dictation] stopped, transcript (" + std::to_string(characters.size()) + " chars): " + head +
              "...");
    return transcript;
}

}  // namespace kavel::app

/*
 * Converts audio in a pull loop: convert asks the callback for input whenever its pending block is
 * used up, and appendInput turns that input into interleaved floats at the output channel count.
 * Those frames are then copied, or resampled by soxr if the rates differ, and writeOutput stores
 * them in the output's sample type and layout unless mono float allows writing in place. Channels
 * are thus mapped before the rate changes. Pending samples, resampler history and the end flags
 * persist between calls, so one converter serves one continuous stream and is not reusable after
 * its end.
 */
#include "Platform/Audio/AudioFormatConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

// Frees the soxr state with the converter, also when make gives up halfway.
struct AudioFormatConverter::Resampler {
    soxr_t handle = nullptr;
    ~Resampler() {
        if (handle) soxr_delete(handle);
    }
};

namespace {

// One sample of any supported format as a float in [-1, 1].
float sampleAt(const std::byte* base, CommonFormat format, std::size_t index) {
    switch (format) {
        case CommonFormat::float32: {
            // Copying bytes avoids any alignment demand on the source and keeps the access within
            // the aliasing rules.
            float v;
            std::memcpy(&v, base + index * 4, 4);
            return v;
        }
        case CommonFormat::float64: {
            double v;
            std::memcpy(&v, base + index * 8, 8);
            return static_cast<float>(v);
        }
        case CommonFormat::int16: {
            int16_t v;
            std::memcpy(&v, base + index * 2, 2);
            // Dividing by 32768 maps -32768 to exactly -1, while 32767 lands just below 1.
            return static_cast<float>(v) / 32768.0f;
        }
        case CommonFormat::int32: {
            int32_t v;
            std::memcpy(&v, base + index * 4, 4);
            // The division is done in double because a float has only 24 significant bits;
            // rounding then happens once, at the final cast.
            return static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
    }
    return 0;
}

}  // namespace

std::unique_ptr<AudioFormatConverter> AudioFormatConverter::make(const AudioFormat& from, const AudioFormat& to) {
    // Formats can be filled in without AudioFormat::make, so both are checked again here; the
    // ratio and the channel divisions below depend on it.
    if (!AudioFormat::make(from.commonFormat, from.sampleRate, from.channelCount, from.interleaved) ||
        !AudioFormat::make(to.commonFormat, to.sampleRate, to.channelCount, to.interleaved)) {
        return nullptr;
    }
    std::unique_ptr<AudioFormatConverter> converter(new AudioFormatConverter(from, to));
    if (from.sampleRate != to.sampleRate) {
        converter->resampler_ = std::make_unique<Resampler>();
        soxr_error_t failure = nullptr;
        // The resampler sees only the pending block, which is interleaved float at the output
        // channel count, hence to.channelCount below and not the input's.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        converter->resampler_->handle =
            soxr_create(from.sampleRate, to.sampleRate, to.channelCount, &failure, &io, nullptr, nullptr);
        if (failure || !converter->resampler_->handle) return nullptr;
    }
    return converter;
}

AudioFormatConverter::AudioFormatConverter(const AudioFormat& from, const AudioFormat& to) : from_(from), to_(to) {}

AudioFormatConverter::~AudioFormatConverter() = default;

// Appends one input buffer to pending_, mapped to the output's channels. Returns false with a
// reason, and leaves the pending state untouched, when the format differs from the one given to
// make.
bool AudioFormatConverter::appendInput(const PCMBuffer& buffer, std::optional<std::string>& error) {
    if (buffer.format() != from_) {
        error = "The input buffer's format (" + buffer.format().description() + ") is not the converter's (" +
                from_.description() + ")";
        return false;
    }
    // Drop what was consumed before growing, so the pending block stays one input's worth.
    if (pendingFrameOffset_ > 0) {
        // The offset counts frames and pendingSize_ counts samples: 480 stereo frames used up
        // means 960 samples to drop. convert calls this only when no frame is pending, so the
        // copied range is empty and start becomes 0.
        const std::size_t consumed = pendingFrameOffset_ * to_.channelCount;
        std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(consumed),
                  pending_.begin() + static_cast<std::ptrdiff_t>(pendingSize_), pending_.begin());
        pendingSize_ -= consumed;
        pendingFrameOffset_ = 0;
    }
    const uint32_t frames = buffer.frameLength();
    const uint32_t inChannels = from_.channelCount;
    const uint32_t outChannels = to_.channelCount;
    const std::size_t start = pendingSize_;
    // The storage only grows: clearing it for every block would be a pass over the recording, and
    // every sample below pendingSize_ is written before it is read.
    pendingSize_ = start + static_cast<std::size_t>(frames) * outChannels;
    if (pending_.size() < pendingSize_) pending_.resize(pendingSize_);
    float* out = pending_.data() + start;
    if (frames == 0) return true;

    // Finds a sample in either layout: in interleaved stereo, channel 1 of frame 10 is sample 10 *
    // 2 + 1 = 21 of buffer 0.
    auto channelSample = [&](uint32_t channel, std::size_t frame) {
        if (from_.interleaved) return sampleAt(buffer.bufferData(0), from_.commonFormat, frame * inChannels + channel);
        return sampleAt(buffer.bufferData(channel), from_.commonFormat, frame);
    };

    if (outChannels == 1 && from_.commonFormat == CommonFormat::float32 && !from_.interleaved) {
        // The common case: float channels mixed to mono with plain loops the compiler vectorises.
        const float* first = buffer.floatChannelData(0);
        if (inChannels == 1) {
            std::memcpy(out, first, frames * sizeof(float));
            return true;
        }
        // The first channel is copied rather than added, because the reused storage still holds
        // old samples.
        std::memcpy(out, first, frames * sizeof(float));
        for (uint32_t c = 1; c < inChannels; ++c) {
            const float* channel = buffer.floatChannelData(c);
            for (uint32_t f = 0; f < frames; ++f) out[f] += channel[f];
        }
        // Scaling by 1 / channels after summing gives the average, so 0.5 and 0.3 mix to 0.4.
        const float factor = 1.0f / static_cast<float>(inChannels);
        for (uint32_t f = 0; f < frames; ++f) out[f] *= factor;
        return true;
    }
    if (outChannels == 1 && from_.commonFormat == CommonFormat::float32) {
        // Interleaved float frames (as files are read), mixed in the same order of operations as
        // the case above, so both layouts give the same samples.
        const float* in = buffer.floatChannelData(0);
        if (inChannels == 1) {
            std::memcpy(out, in, frames * sizeof(float));
            return true;
        }
        const float factor = 1.0f / static_cast<float>(inChannels);
        if (inChannels == 2) {
            // Written out for stereo; it adds and scales in the same order as the general loop
            // below.
            for (std::size_t f = 0; f < frames; ++f) out[f] = (in[2 * f] + in[2 * f + 1]) * factor;
            return true;
        }
        for (std::size_t f = 0; f < frames; ++f) {
            const float* frame = in + f * inChannels;
            float sum = frame[0];
            for (uint32_t c = 1; c < inChannels; ++c) sum += frame[c];
            out[f] = sum * factor;
        }
        return true;
    }
    // Mono from the other sample types: each sample is converted to float first, then averaged as
    // above.
    if (outChannels == 1) {
        const float factor = 1.0f / static_cast<float>(inChannels);
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (uint32_t c = 0; c < inChannels; ++c) sum += channelSample(c, f);
            out[f] = inChannels == 1 ? sum : sum * factor;
        }
        return true;
    }
    // More than one output channel. Stereo to six channels fills the first two and leaves four at
    // zero; six to stereo keeps channels 0 and 1 and drops the rest without mixing them in.
    for (std::size_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < outChannels; ++c) {
            float v = 0;
            if (inChannels == 1) {
                v = channelSample(0, f);
            } else if (c < inChannels) {
                v = channelSample(c, f);
            }
            out[f * outChannels + c] = v;
        }
    }
    return true;
}

// Stores interleaved float frames in the output's own type and layout, starting at frame `at`. The
// caller must make sure that at + count fits the buffer's capacity.
void AudioFormatConverter::writeOutput(PCMBuffer& output, uint32_t at, const float* frames, uint32_t count) const {
    const uint32_t channels = to_.channelCount;
    for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t buffer = to_.interleaved ? 0 : c;
        const std::size_t stride = to_.interleaved ? channels : 1;
        const std::size_t offset = to_.interleaved ? c : 0;
        std::byte* base = output.bufferData(buffer);
        for (uint32_t f = 0; f < count; ++f) {
            const float v = frames[static_cast<std::size_t>(f) * channels + c];
            // For interleaved stereo at frame 10, channel 1 goes to index 10 * 2 + 1 = 21 of
            // buffer 0; one buffer per channel gives index 10 of buffer 1.
            const std::size_t index = (static_cast<std::size_t>(at) + f) * stride + offset;
            switch (to_.commonFormat) {
                case CommonFormat::float32:
                    std::memcpy(base + index * 4, &v, 4);
                    break;
                case CommonFormat::float64: {
                    const double d = v;
                    std::memcpy(base + index * 8, &d, 8);
                    break;
                }
                case CommonFormat::int16: {
                    // Full scale 1.0 would become 32768, one more than int16 holds, so it is
                    // clamped to 32767 before the cast.
                    const float scaled = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
                    const int16_t s = static_cast<int16_t>(std::lrint(scaled));
                    std::memcpy(base + index * 2, &s, 2);
                    break;
                }
                case CommonFormat::int32: {
                    // Done in double because a float cannot represent 2147483647 exactly and would
                    // round the upper limit out of range.
                    const double scaled =
                        std::clamp(static_cast<double>(v) * 2147483648.0, -2147483648.0, 2147483647.0);
                    const int32_t s = static_cast<int32_t>(std::llrint(scaled));
                    std::memcpy(base + index * 4, &s, 4);
                    break;
                }
            }
        }
    }
}

AudioFormatConverter::OutputStatus AudioFormatConverter::convert(PCMBuffer& output, std::optional<std::string>& error,
                                                                 const InputBlock& input) {
    error.reset();
    if (output.format() != to_) {
        error = "The output buffer's format (" + output.format().description() + ") is not the converter's (" +
                to_.description() + ")";
        return OutputStatus::error;
    }
    // Whatever the output held is discarded, so a caller must use up its frames before passing the
    // same buffer again.
    output.setFrameLength(0);
    const uint32_t capacity = output.frameCapacity();
    const uint32_t channels = to_.channelCount;
    // Mono float output is written in place; other layouts go through a scratch block.
    const bool direct = channels == 1 && to_.commonFormat == CommonFormat::float32;
    uint32_t produced = 0;
    // Every exit from here on goes through this, so frames produced before an error or a dry input
    // are still counted in the output.
    auto finish = [&](OutputStatus status) {
        output.setFrameLength(produced);
        return status;
    };

    while (produced < capacity) {
        // Whole frames not yet used: pendingSize_ is in samples, so it is divided by the channels
        // before the frame offset is taken off.
        const std::size_t pendingFrames = pendingSize_ / channels - pendingFrameOffset_;
        if (pendingFrames == 0 && !inputEnded_) {
            const double ratio = to_.sampleRate / from_.sampleRate;
            // Scales the free room back to the input rate: from 32000 to 16000 Hz the ratio is
            // 0.5, so room for 1000 frames asks for 2000. The limit below keeps the cast to
            // uint32_t in range.
            const double wanted = std::ceil(static_cast<double>(capacity - produced) / ratio);
            InputStatus status = InputStatus::haveData;
            const PCMBuffer* buffer = input(static_cast<uint32_t>(std::min(wanted, 4294967295.0)), status);
            if (status == InputStatus::endOfStream) {
                // The end is remembered, so the callback is not asked again, in this call or later
                // ones.
                inputEnded_ = true;
            } else if (status == InputStatus::noDataNow) {
                // Nothing is lost here: the resampler keeps its history, and the next call asks
                // the callback again.
                return finish(OutputStatus::inputRanDry);
            } else if (!buffer) {
                error = "The input callback reported data but supplied no buffer";
                return finish(OutputStatus::error);
            } else if (!appendInput(*buffer, error)) {
                return finish(OutputStatus::error);
            }
            // Starts over to look at the new state. A buffer of zero frames therefore leads to
            // another request at once; a source with nothing ready must answer noDataNow.
            continue;
        }
        const uint32_t room = capacity - produced;
        float* target = nullptr;
        if (direct) {
            target = output.floatChannelData(0) + produced;
        } else {
            // Sized for all the remaining room, since soxr may fill as much as it is offered.
            scratch_.resize(static_cast<std::size_t>(room) * channels);
            target = scratch_.data();
        }
        const float* source = pending_.data() + pendingFrameOffset_ * channels;
        uint32_t made = 0;
        if (!resampler_) {
            // No frames can be pending here only after the input has ended, because the branch
            // above otherwise fetches more.
            if (pendingFrames == 0) {  // input ended and everything is out
                drained_ = true;
                return finish(OutputStatus::endOfStream);
            }
            made = static_cast<uint32_t>(std::min<std::size_t>(pendingFrames, room));
            std::memcpy(target, source, static_cast<std::size_t>(made) * channels * sizeof(float));
            pendingFrameOffset_ += made;
        } else {
            // Once flushed, the resampler must not be run again; later calls return here with no
            // frames.
            if (drained_) return finish(OutputStatus::endOfStream);
            // soxr counts per channel, so both values are frames, not samples.
            std::size_t consumed = 0;
            std::size_t written = 0;
            // A null input tells soxr that the stream is over and makes it release the frames held
            // back by its filter. This is reached only after inputEnded_ is set.
            const soxr_error_t failure =
                pendingFrames > 0
                    ? soxr_process(resampler_->handle, source, pendingFrames, &consumed, target, room, &written)
                    : soxr_process(resampler_->handle, nullptr, 0, nullptr, target, room, &written);
            if (failure) {
                error = std::string("Resampling failed: ") + failure;
                return finish(OutputStatus::error);
            }
            // soxr may take only part of the input when the output fills up; the rest stays
            // pending for the next round.
            pendingFrameOffset_ += consumed;
            made = static_cast<uint32_t>(written);
            // Only an empty flush marks the end. Getting no output while input was pending is
            // normal, as the filter may need more before it can deliver, so the loop goes on.
            if (pendingFrames == 0 && written == 0) {
                drained_ = true;
                return finish(OutputStatus::endOfStream);
            }
        }
        if (!direct) writeOutput(output, produced, target, made);
        produced += made;
    }
    // The output is full. If the stream's last frame just filled it, the end is reported by the
    // next call. An output without capacity also ends here, with the callback never called.
    return finish(OutputStatus::haveData);
}

}  // namespace platform

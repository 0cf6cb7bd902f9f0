/*
 * Turns files, PCM buffers, media sample buffers and float arrays into samples in the target
 * format, choosing a route by channel count and by whether the input already has that format.
 * Files of one or two channels that need converting are pulled through the platform converter
 * piece by piece in convertFile; those with three or more are collected whole and reach
 * linearResample by way of resampleBuffer and convertBuffer. In-memory input that needs work meets
 * in convertBuffer, which hands the buffer over once and then drains the converter's tail.
 */
#include "BrenvoAudio/Shared/AudioConverter.h"

#include "BrenvoAudio/Shared/AudioConverterError.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/Audio/AudioFileError.h"
#include "Platform/Audio/AudioFormatConverter.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/DSP/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

namespace brenvo {

using platform::AudioFormat;
using platform::AudioFormatConverter;
using platform::CommonFormat;
using platform::PCMBuffer;

namespace {

// Bounds one pass of the drain loop in convertBuffer, not the whole tail, since that loop repeats
// until the stream ends.
constexpr uint32_t drainFrames = 4096;

// Grows `out` by the frame count and fills the new part from channel 0, leaving earlier samples in
// place. A buffer without float data or frames adds nothing.
void appendFirstChannel(const PCMBuffer& buffer, std::vector<float>& out) {
    const float* data = buffer.floatChannelData(0);
    const uint32_t frames = buffer.frameLength();
    if (!data || frames == 0) return;
    const std::size_t start = out.size();
    out.resize(start + frames);
    if (buffer.stride() == 1) {
        platform::dsp::copy(data, out.data() + start, frames);
    } else {
        // Samples of one channel lie `stride` apart: with stride 2, frame 3 is at data[6]. The
        // cast widens the product, which could pass 32 bits in a long buffer.
        for (uint32_t f = 0; f < frames; ++f) out[start + f] = data[static_cast<std::size_t>(f) * buffer.stride()];
    }
}

}  // namespace

AudioFormat AudioConverter::defaultTargetFormat() {
    return AudioFormat{CommonFormat::float32, 16000.0, 1, false};
}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat.value_or(defaultTargetFormat())), debug_(debug) {}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& url) const {
    platform::AudioFile file(url);
    const int64_t length = file.length();
    // Frames are counted in 32 bits from here on, so a longer claim is refused before any data is
    // read.
    if (length > std::numeric_limits<uint32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
    const AudioFormat& format = file.processingFormat();
    if (format == targetFormat_ || format.channelCount >= 3) {
        // Already in the target form, or for the mixing routine, which works on the whole
        // recording. Read in blocks: memory grows with what arrives, never with what the header
        // claims (a tiny file may claim billions of frames).
        // Blocks hold a fixed number of samples, so they stay small whatever the channel count.
        const uint32_t blockFrames = std::max<uint32_t>(1, readBlockSamples / format.channelCount);
        // With one channel only the format match above leads here, so the samples need no work and
        // are read straight into the result.
        if (format.channelCount == 1) {
            std::vector<float> out;
            out.reserve(static_cast<std::size_t>(std::min<int64_t>(length, initialReserveFrames)));
            for (;;) {
                const std::size_t have = out.size();
                // Grow by a block, read into the new part, then cut back to what arrived. For
                // 100000 frames the first read gives 65536 and the second 34464, and that short
                // read ends the loop.
                out.resize(have + blockFrames);
                const uint32_t got = file.readInterleaved(out.data() + have, blockFrames);
                out.resize(have + got);
                if (got < blockFrames) break;
            }
            requireClaimedLength(file);
            return out;
        }
        std::vector<std::vector<float>> channels(format.channelCount);
        // Six channels, for example, give blocks of 65536 / 6 = 10922 frames.
        PCMBuffer block(format, blockFrames);
        for (;;) {
            file.read(block);
            for (uint32_t c = 0; c < format.channelCount; ++c) {
                const float* data = block.floatChannelData(c);
                // Appends frameLength() frames rather than blockFrames, because the last block is
                // usually only partly filled.
                channels[c].insert(channels[c].end(), data, data + block.frameLength());
            }
            if (block.frameLength() < blockFrames) break;
        }
        requireClaimedLength(file);
        // The channels grew by the same frame count with every block, so the first one gives the
        // length of them all.
        const auto frames = static_cast<uint32_t>(channels[0].size());
        PCMBuffer buffer(format, frames);
        for (uint32_t c = 0; c < format.channelCount; ++c) {
            if (frames > 0) platform::dsp::copy(channels[c].data(), buffer.floatChannelData(c), frames);
            std::vector<float>().swap(channels[c]);  // free as we go
        }
        buffer.setFrameLength(frames);
        return resampleBuffer(buffer);
    }
    return convertFile(file);
}

void AudioConverter::requireClaimedLength(const platform::AudioFile& file) {
    // Data that stops early looks like a normal end to the read loops, so callers check this after
    // their last read. Position 900 of 1000 claimed frames throws; 1000 of 1000 passes.
    if (file.framePosition() >= file.length()) return;
    throw platform::AudioFileError(platform::AudioFileError::Case::readFailed, file.url(),
                                   "The audio file \"" + file.url().filename().string() + "\" ends after " +
                                       std::to_string(file.framePosition()) + " of the " +
                                       std::to_string(file.length()) + " frames its header claims.");
}

// The file pulled through the converter in pieces. Converting in one pass over the whole
// recording gives the same samples, but touching several times the recording's size in fresh
// memory costs more than the resampling itself.
// The reader's frames come interleaved and go to the converter as they come: splitting them into
// channels first, only for the converter to mix them again, would cost a pass over the recording.
std::vector<float> AudioConverter::convertFile(platform::AudioFile& file) const {
    constexpr uint32_t pieceFrames = 65536;
    AudioFormat inputFormat = file.processingFormat();
    // In an interleaved buffer the pointer of channel 0 is the start of all channels' samples,
    // which is the block readInterleaved fills in `pull`.
    inputFormat.interleaved = true;
    auto converter = AudioFormatConverter::make(inputFormat, targetFormat_);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    const double ratio = targetFormat_.sampleRate / file.processingFormat().sampleRate;
    // Used only to size the reservation: 480000 frames at 48 kHz going to 16 kHz give 160000.
    const double estimate = std::ceil(ratio * static_cast<double>(file.length()));
    std::vector<float> out;
    // The estimate comes from the header, which may lie: reserve at most a bounded amount.
    out.reserve(static_cast<std::size_t>(std::min(estimate, static_cast<double>(initialReserveFrames))));

    PCMBuffer input(inputFormat, pieceFrames);
    // The converter calls this when it wants input. One buffer is refilled each time, so a piece
    // is valid only until the next pull, and a read that gives no frames is reported as the end of
    // the stream.
    const AudioFormatConverter::InputBlock pull = [&](uint32_t,
                                                      AudioFormatConverter::InputStatus& status) -> const PCMBuffer* {
        input.setFrameLength(file.readInterleaved(input.floatChannelData(0), pieceFrames));
        status = input.frameLength() > 0 ? AudioFormatConverter::InputStatus::haveData
                                         : AudioFormatConverter::InputStatus::endOfStream;
        return &input;
    };
    PCMBuffer output(targetFormat_, pieceFrames);
    using Status = AudioFormatConverter::OutputStatus;
    for (;;) {
        std::optional<std::string> failure;
        const Status status = converter->convert(output, failure, pull);
        if (status == Status::error) throw AudioConverterError::conversionFailed(failure);
        // The output never outgrows what the frames read so far give at these rates (one more
        // for the resampler's rounding).
        const double allowed = std::ceil(ratio * static_cast<double>(file.framePosition())) + 1;
        // From 48 to 16 kHz, 65536 frames read allow ceil(21845.33) + 1 = 21847 samples in total.
        // The test comes before the append, so `out` never grows past that bound.
        if (static_cast<double>(out.size() + output.frameLength()) > allowed) {
            throw AudioConverterError::conversionFailed("The converter gave more samples than its input allows");
        }
        // Appended before the status is looked at, because the pass that reports the end may still
        // carry samples.
        appendFirstChannel(output, out);
        if (status == Status::endOfStream) break;
    }
    // `pull` reports truncated data as an ordinary end of stream, so only this check tells the two
    // apart.
    requireClaimedLength(file);
    if (debug_) {
        logger_.debug(
            "Audio conversion: " + std::to_string(file.framePosition()) + " samples → " + std::to_string(out.size()) +
            " samples, ratio: " +
            platform::formatDecimal(static_cast<double>(out.size()) / static_cast<double>(file.framePosition())));
    }
    return out;
}

std::vector<float> AudioConverter::resampleAudioFilePath(const std::string& path) const {
    return resampleAudioFile(std::filesystem::path(path));
}

std::vector<float> AudioConverter::resampleBuffer(const PCMBuffer& buffer) const {
    if (buffer.format() == targetFormat_) {
        std::vector<float> out;
        appendFirstChannel(buffer, out);
        return out;
    }
    return convertBuffer(buffer, targetFormat_);
}

void AudioConverter::appendResampled(const PCMBuffer& buffer, std::vector<float>& out) const {
    if (buffer.format() == targetFormat_) {
        appendFirstChannel(buffer, out);
        return;
    }
    // Converted into a separate vector first, so that a failure throws before `out` has been
    // touched.
    const std::vector<float> samples = convertBuffer(buffer, targetFormat_);
    out.insert(out.end(), samples.begin(), samples.end());
}

std::vector<float> AudioConverter::resampleSampleBuffer(const platform::SampleBuffer& sampleBuffer) const {
    const PCMBuffer buffer = makePCMBuffer(sampleBuffer);
    return convertBuffer(buffer, targetFormat_);
}

PCMBuffer AudioConverter::makePCMBuffer(const platform::SampleBuffer& sampleBuffer) {
    if (!sampleBuffer.formatDescription) throw AudioConverterError::sampleBufferFormatMissing();
    const auto format = sampleBuffer.formatDescription->audioFormat();
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    // Tested before the narrowing cast, which would turn a count of -1 into 4294967295 frames.
    if (sampleBuffer.sampleCount < 0 || sampleBuffer.sampleCount > std::numeric_limits<uint32_t>::max()) {
        throw AudioConverterError::failedToCreateBuffer();
    }
    const auto frames = static_cast<uint32_t>(sampleBuffer.sampleCount);
    PCMBuffer buffer(*format, frames);
    buffer.setFrameLength(frames);
    // A sample buffer without frames gives an empty PCM buffer, and copyPCMData is not called for
    // it.
    if (frames != 0) {
        const int32_t status = sampleBuffer.copyPCMData(0, frames, buffer);
        if (status != platform::SampleBuffer::noErr) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

// Wraps the array as a one-channel buffer at its own rate and sends it through convertBuffer.
// Empty input returns first, so its rate is not even looked at.
std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate) return std::vector<float>(samples.begin(), samples.end());
    const auto source = AudioFormat::make(CommonFormat::float32, sampleRate, 1, false);
    if (!source) throw AudioConverterError::failedToCreateSourceFormat();
    if (samples.size() > std::numeric_limits<uint32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
    const auto frames = static_cast<uint32_t>(samples.size());
    PCMBuffer buffer(*source, frames);
    buffer.setFrameLength(frames);
    platform::dsp::copy(samples.data(), buffer.floatChannelData(0), frames);
    // Only the rate is taken from the target; the rest is fixed to plain mono float, the same form
    // as the samples given back when the rates match.
    const auto destination = AudioFormat::make(CommonFormat::float32, targetFormat_.sampleRate, 1, false);
    if (!destination) throw AudioConverterError::failedToCreateSourceFormat();
    return convertBuffer(buffer, *destination);
}

std::vector<float> AudioConverter::convertBuffer(const PCMBuffer& buffer, const AudioFormat& format) const {
    // Three or more channels branch off here, before a platform converter is made.
    if (buffer.format().channelCount >= 3) return linearResample(buffer, format);

    auto converter = AudioFormatConverter::make(buffer.format(), format);
    if (!converter) throw AudioConverterError::failedToCreateConverter();

    const uint32_t inputFrames = buffer.frameLength();
    const double estimate =
        std::ceil(format.sampleRate / buffer.format().sampleRate * static_cast<double>(inputFrames));
    // Written as a negation so that NaN, which fails every ordered comparison, is refused as well.
    // The cast below is defined only for values that fit 32 bits.
    if (!(estimate <= static_cast<double>(std::numeric_limits<uint32_t>::max()))) {
        throw AudioConverterError::failedToCreateBuffer();
    }
    const auto capacity = static_cast<uint32_t>(estimate);
    std::vector<float> out;
    out.reserve(capacity);

    // The input is handed over exactly once, then the stream ends.
    std::mutex consumedLock;
    bool consumed = false;
    // `consumed` lives across the convert() calls below: the first pull gets the buffer, and later
    // ones, those of the drain loop included, get the end of the stream. The buffer is lent by
    // pointer, which holds because the converter does not outlive this call.
    const AudioFormatConverter::InputBlock input = [&](uint32_t,
                                                       AudioFormatConverter::InputStatus& status) -> const PCMBuffer* {
        std::lock_guard lock(consumedLock);
        if (consumed) {
            status = AudioFormatConverter::InputStatus::endOfStream;
            return nullptr;
        }
        consumed = true;
        status = AudioFormatConverter::InputStatus::haveData;
        return &buffer;
    };

    using Status = AudioFormatConverter::OutputStatus;
    std::optional<std::string> failure;
    {
        // Sized to the estimate so that the bulk can come out in one pass: 48000 frames at 48 kHz
        // give room for 16000 at 16 kHz. The scope releases this buffer before the drain starts.
        PCMBuffer first(format, capacity);
        const Status status = converter->convert(first, failure, input);
        if (status == Status::error) throw AudioConverterError::conversionFailed(failure);
        appendFirstChannel(first, out);
    }
    PCMBuffer drain(format, drainFrames);
    // A resampler may hold back samples until it learns that the input has ended, so stopping
    // after the first pass could cut off the end of the recording.
    for (;;) {
        const Status status = converter->convert(drain, failure, input);
        if (status == Status::error) throw AudioConverterError::conversionFailed(failure);
        appendFirstChannel(drain, out);
        if (status == Status::endOfStream) break;
    }

    if (debug_) {
        logger_.debug("Audio conversion: " + std::to_string(inputFrames) + " samples → " + std::to_string(out.size()) +
                      " samples, ratio: " +
                      platform::formatDecimal(static_cast<double>(out.size()) / static_cast<double>(inputFrames)));
    }
    return out;
}

// Averages all channels into `mono`, then reads that at the target rate, interpolating between
// neighbouring frames. Equal rates return the average itself.
std::vector<float> AudioConverter::linearResample(const PCMBuffer& buffer, const AudioFormat& format) const {
    const uint32_t channels = buffer.format().channelCount;
    const uint32_t frames = buffer.frameLength();
    if (!buffer.floatChannelData(0)) throw AudioConverterError::failedToCreateBuffer();
    const uint32_t stride = buffer.stride();

    std::vector<float> mono(frames, 0.0f);
    if (frames > 0) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Interleaved channels share one block, channel c starting c samples in; otherwise
            // each channel has its own pointer.
            const float* channel =
                buffer.format().interleaved ? buffer.floatChannelData(0) + c : buffer.floatChannelData(c);
            if (stride == 1) {
                platform::dsp::add(channel, mono.data(), frames);
            } else {
                for (uint32_t f = 0; f < frames; ++f) mono[f] += channel[static_cast<std::size_t>(f) * stride];
            }
        }
        // Turns the sum into the mean, which stays within the range of the inputs: 0.3, 0.6 and
        // 0.0 give 0.3.
        const float factor = 1.0f / static_cast<float>(channels);
        platform::dsp::scale(mono.data(), factor, mono.data(), frames);
    }

    const double inputRate = buffer.format().sampleRate;
    const double outputRate = format.sampleRate;
    if (inputRate == outputRate) return mono;

    // Input frames passed per output sample. From 48 to 16 kHz this is 3, so 10 frames give 3
    // samples, taken at frames 0, 3 and 6; the cast drops the remainder.
    const double step = inputRate / outputRate;
    const auto outputCount = static_cast<std::size_t>(static_cast<double>(frames) / step);
    std::vector<float> out(outputCount, 0.0f);
    for (std::size_t i = 0; i < outputCount; ++i) {
        // Computed from i instead of adding up steps, so rounding errors do not accumulate. From
        // 44.1 to 16 kHz the step is 2.75625, so i = 1 gives k = 2 and fraction 0.75625, and the
        // result is 0.24375 * mono[2] + 0.75625 * mono[3].
        const double position = step * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(k));
        if (k + 1 < frames) {
            out[i] = (1.0f - fraction) * mono[k] + mono[k + 1] * fraction;
        } else if (k < frames) {
            // The last frame has no right neighbour, so its value is held. Four frames from 8 to
            // 16 kHz give 8 samples, and the one at position 3.5 takes mono[3].
            out[i] = mono[k];
        }
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                      platform::formatDecimal(inputRate) + "Hz → " + platform::formatDecimal(outputRate) + "Hz");
    }
    return out;
}

}  // namespace brenvo

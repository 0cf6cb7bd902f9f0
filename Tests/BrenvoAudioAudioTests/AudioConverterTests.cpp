/*
 * Converts generated files, in-memory buffers, float arrays and sample buffers to mono float
 * samples and compares them with sox, with a formula, or with another route through the same code.
 * Input takes one of three routes: samples already in the target format are copied, one or two
 * channels otherwise go through the platform's format converter, and more channels through a
 * routine that averages and interpolates. Files are read in blocks, so many lengths are chosen
 * around block sizes, where a bad join would show. The last tests use headers with extreme
 * lengths, rates or channel counts and expect an error or a decode in little memory.
 */
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "BrenvoAudio/Shared/AudioConverterError.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/Audio/AudioFileError.h"
#include "Platform/Audio/AudioFormatConverter.h"
#include "TestHelpers.h"
#include "TestSupport/AddressSpaceLimit.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using brenvo::AudioConverter;
using brenvo::AudioConverterError;
using platform::AudioFormat;
using platform::CommonFormat;
using platform::PCMBuffer;
using testsupport::AudioSpec;
using testsupport::SampleEncoding;

namespace {

// A float buffer whose channel c, frame f holds value(c, f).
template <typename F>
PCMBuffer floatBuffer(double rate, uint32_t channels, uint32_t frames, bool interleaved, F value) {
    PCMBuffer buffer(AudioFormat{CommonFormat::float32, rate, channels, interleaved}, frames);
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t f = 0; f < frames; ++f) {
            if (interleaved) {
                // Interleaved samples share one plane: with 2 channels, channel 1 of frame 3 lies
                // at 3 × 2 + 1 = 7.
                buffer.floatChannelData(0)[f * channels + c] = value(c, f);
            } else {
                buffer.floatChannelData(c)[f] = value(c, f);
            }
        }
    }
    // The size given to the constructor is a capacity; the number of frames that hold data is set
    // separately.
    buffer.setFrameLength(frames);
    return buffer;
}

// All channels carry the same slow sine, each raised by 0.01 times its index. A mix that drops a
// channel or weights it wrongly therefore comes out at another level.
float ramp(uint32_t c, uint32_t f) {
    return std::sin(0.01f * static_cast<float>(f)) * 0.5f + 0.01f * static_cast<float>(c);
}

// Largest difference over the samples both hold, skipping `edge` samples at each end (filter transients).
float maxDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t edge) {
    const std::size_t n = std::min(a.size(), b.size());
    float worst = 0;
    // Written as a sum because n − edge would wrap around for short input, the sizes being
    // unsigned. With n = 100 and edge = 64 the loop never runs and the result is 0, so a caller
    // has to check the length as well.
    for (std::size_t i = edge; i + edge < n; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

}  // namespace

TEST(AudioConverter, DefaultTargetIsSixteenKilohertzMonoFloat) {
    const AudioConverter converter;
    EXPECT_EQ(converter.targetFormat(), (AudioFormat{CommonFormat::float32, 16000.0, 1, false}));
    EXPECT_FALSE(converter.debug());
}

TEST(AudioConverter, SixteenKilohertzMonoFileIsReadWithoutConversion) {
    testsupport::TemporaryDirectory dir;
    const auto file = testsupport::makeSpeech(dir.path(), "speech", "one two three", {.sampleRate = 16000});
    testsupport::LogRecorder log;
    const auto samples = AudioConverter(std::nullopt, true).resampleAudioFile(file);
    // The reader's float samples are the file's exactly, as sox reads them.
    EXPECT_EQ(samples, testsupport::soxSamples(file, 16000, 1));
    EXPECT_EQ(static_cast<int64_t>(samples.size()), testsupport::soxFrameCount(file));
    // With debug on, a conversion would have logged a line, as the buffer tests below show; an
    // empty log means that the samples were taken as read.
    EXPECT_TRUE(log.messages("AudioConverter").empty());
    EXPECT_EQ(AudioConverter().resampleAudioFilePath(file.string()), samples);
}

struct FileCase {
    int rate;
    int channels;
    SampleEncoding encoding;
    std::string type;
};

// There is no default case, so a compiler that warns about unhandled enumerators points at an
// encoding added later. The strings end up in test names and therefore consist of letters and
// digits only.
const char* encodingName(SampleEncoding e) {
    switch (e) {
        case SampleEncoding::uint8:
            return "u8";
        case SampleEncoding::int16:
            return "s16";
        case SampleEncoding::int24:
            return "s24";
        case SampleEncoding::int32:
            return "s32";
        case SampleEncoding::float32:
            return "f32";
        case SampleEncoding::float64:
            return "f64";
    }
    return "?";
}

// Used as the suffix of each parameterized test's name, where GoogleTest accepts only letters,
// digits and underscores and needs every name to be unique, for example 44100Hz_2ch_s16_wav.
std::string caseName(const FileCase& c) {
    return std::to_string(c.rate) + "Hz_" + std::to_string(c.channels) + "ch_" + encodingName(c.encoding) + "_" +
           c.type;
}

// GoogleTest finds this function by argument-dependent lookup and prints a failing parameter with
// it instead of a dump of its bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << caseName(c);
}

class AudioConverterFiles : public testing::TestWithParam<FileCase> {};

TEST_P(AudioConverterFiles, MatchSoxConversionOfTheSameFile) {
    const FileCase c = GetParam();
    testsupport::TemporaryDirectory dir;
    const int64_t frames = c.rate / 2;  // half a second
    const auto file = testsupport::makeTone(
        dir.path(), "tone", frames,
        {.sampleRate = c.rate, .channels = c.channels, .encoding = c.encoding, .fileType = c.type}, 330.0, 0.6);
    const auto ours = AudioConverter().resampleAudioFile(file);
    const auto sox = testsupport::soxSamples(file, 16000, 1);
    // The expected length starts from the frame count sox finds in the file, not from the frames
    // asked for, since a lossy encoding need not keep that number. At 44100 Hz, 22050 frames give
    // 22050 × 16000 / 44100 = 8000 samples.
    const double expected = static_cast<double>(testsupport::soxFrameCount(file)) * 16000.0 / c.rate;
    EXPECT_NEAR(static_cast<double>(ours.size()), expected, 1.0);
    EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(sox.size()), 1.0);
    // Lossy files differ a little more; both resamplers are high quality.
    const float tolerance = c.type == "ogg" ? 0.05f : 0.01f;
    EXPECT_LT(maxDifference(ours, sox, 64), tolerance);
}

// 8000 Hz is the one case that raises the rate, and 16000 Hz stereo the one where only the
// channels are mixed; the others lower the rate. Every encoding that encodingName knows appears at
// least once, so a new one needs a case here too.
INSTANTIATE_TEST_SUITE_P(
    RatesChannelsFormats, AudioConverterFiles,
    testing::Values(FileCase{8000, 1, SampleEncoding::int16, "wav"}, FileCase{22050, 1, SampleEncoding::uint8, "wav"},
                    FileCase{44100, 2, SampleEncoding::int16, "wav"}, FileCase{48000, 2, SampleEncoding::int24, "flac"},
                    FileCase{48000, 1, SampleEncoding::float32, "wav"},
                    FileCase{32000, 2, SampleEncoding::int32, "aiff"},
                    FileCase{44100, 2, SampleEncoding::float64, "wav"},
                    FileCase{48000, 2, SampleEncoding::int16, "ogg"}, FileCase{16000, 2, SampleEncoding::int16, "wav"},
                    FileCase{96000, 1, SampleEncoding::int16, "flac"}),
    [](const testing::TestParamInfo<FileCase>& info) { return caseName(info.param); });

TEST(AudioConverter, StereoIsAveragedToMono) {
    testsupport::TemporaryDirectory dir;
    const auto file = testsupport::makeDistinctChannels(
        dir.path(), "two", 1600, {.sampleRate = 16000, .channels = 2, .encoding = SampleEncoding::float32});
    // The expected mix is built from the channels as the platform reader delivers them, one plane
    // each, so errors from generating or encoding the file do not matter. At 16000 Hz no
    // resampling filter is involved, which leaves a plain average to compare.
    platform::AudioFile reader(file);
    PCMBuffer buffer(reader.processingFormat(), 1600);
    reader.read(buffer);
    const auto mono = AudioConverter().resampleAudioFile(file);
    ASSERT_EQ(mono.size(), 1600u);
    for (uint32_t f = 0; f < 1600; ++f) {
        EXPECT_FLOAT_EQ(mono[f], (buffer.floatChannelData(0)[f] + buffer.floatChannelData(1)[f]) * 0.5f) << f;
    }
}

TEST(AudioConverter, SpeechAtEspeakRateMatchesSox) {
    testsupport::TemporaryDirectory dir;
    const auto file =
        testsupport::makeSpeech(dir.path(), "speech", "the quick brown fox", {.sampleRate = 22050, .channels = 2});
    const auto ours = AudioConverter().resampleAudioFile(file);
    const auto sox = testsupport::soxSamples(file, 16000, 1);
    EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(sox.size()), 1.0);
    EXPECT_LT(maxDifference(ours, sox, 64), 0.01f);
}

TEST(AudioConverter, ExactLengthsEitherSideOfTheDrainBufferSize) {
    testsupport::TemporaryDirectory dir;
    // 48 kHz → 16 kHz: output lengths around the 4096-frame drain buffer and its multiples.
    for (int64_t frames : {0, 1, 3, 12285, 12288, 12291, 24573, 24576, 24579}) {
        const auto file =
            testsupport::makeTone(dir.path(), audiotest::numberedName("t", frames), frames, {.sampleRate = 48000});
        const auto samples = AudioConverter().resampleAudioFile(file);
        EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(frames) / 3.0, 1.0) << frames;
    }
    // Files are pulled through the converter in pieces of 65536 frames.
    for (int64_t frames : {65535, 65536, 65537, 131073}) {
        const auto file = testsupport::makeTone(dir.path(), audiotest::numberedName("s", frames), frames,
                                                {.sampleRate = 44100, .channels = 2});
        const auto samples = AudioConverter().resampleAudioFile(file);
        EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(frames) * 16000.0 / 44100.0, 1.0)
            << frames;
        EXPECT_LT(maxDifference(samples, testsupport::soxSamples(file, 16000, 1), 64), 0.01f) << frames;
    }
}

TEST(AudioConverter, FilesConvertExactlyLikeTheWholeFileAsOneBuffer) {
    // Files are pulled through the converter in pieces; the samples must be those of the
    // one-buffer conversion of the whole recording.
    testsupport::TemporaryDirectory dir;
    const AudioSpec specs[] = {
        {.sampleRate = 44100, .channels = 2}, {.sampleRate = 8000}, {.sampleRate = 48000, .channels = 2}};
    int index = 0;
    for (const AudioSpec& spec : specs) {
        const auto file = testsupport::makeTone(dir.path(), audiotest::numberedName("w", index++), 140000, spec);
        platform::AudioFile reader(file);
        PCMBuffer whole(reader.processingFormat(), static_cast<uint32_t>(reader.length()));
        reader.read(whole);
        // Exact equality is possible here, unlike against sox, because both sides use the same
        // resampler and differ only in how the input is delivered. 140000 frames make two full
        // pieces of 65536 and one of 8928.
        EXPECT_EQ(AudioConverter().resampleAudioFile(file), AudioConverter().resampleBuffer(whole)) << spec.sampleRate;
    }
}

TEST(AudioConverter, EmptyAndZeroLengthFilesGiveNoSamples) {
    testsupport::TemporaryDirectory dir;
    // Zero frames are valid input and give an empty vector, not an error, also when the rate would
    // have to be converted.
    EXPECT_TRUE(AudioConverter().resampleAudioFile(testsupport::makeSilence(dir.path(), "a", 0, {})).empty());
    EXPECT_TRUE(AudioConverter()
                    .resampleAudioFile(testsupport::makeSilence(dir.path(), "b", 0, {.sampleRate = 44100}))
                    .empty());
}

TEST(AudioConverter, OtherTargetRates) {
    testsupport::TemporaryDirectory dir;
    const auto file = testsupport::makeTone(dir.path(), "t", 44100, {.sampleRate = 44100});
    const AudioConverter to24k(AudioFormat{CommonFormat::float32, 24000.0, 1, false});
    const auto samples = to24k.resampleAudioFile(file);
    // 44100 frames at 44100 Hz last one second, hence 24000 samples at this target rate.
    EXPECT_NEAR(static_cast<double>(samples.size()), 24000.0, 1.0);
    EXPECT_LT(maxDifference(samples, testsupport::soxSamples(file, 24000, 1), 64), 0.01f);
}

TEST(AudioConverter, UnreadableFilesRaiseTheReaderErrorUnchanged) {
    testsupport::TemporaryDirectory dir;
    const auto garbage = testsupport::writeFile(dir / "noise.wav", std::string(1000, 'x'));
    // A missing file and one without audio in it both raise the reader's own AudioFileError, not
    // AudioConverterError, so a caller that handles failures has two types to catch.
    EXPECT_THROW(AudioConverter().resampleAudioFile(dir / "missing.wav"), platform::AudioFileError);
    EXPECT_THROW(AudioConverter().resampleAudioFile(garbage), platform::AudioFileError);
}

TEST(AudioConverter, TargetFormatBufferIsCopiedAndInterleavedOneIsConverted) {
    const AudioConverter converter(std::nullopt, true);
    testsupport::LogRecorder log;
    const auto plain = floatBuffer(16000, 1, 500, false, ramp);
    const auto copied = converter.resampleBuffer(plain);
    ASSERT_EQ(copied.size(), 500u);
    // Comparing the bytes demands a plain copy: even a rounding difference in the last bit would
    // fail.
    EXPECT_EQ(std::memcmp(copied.data(), plain.floatChannelData(0), 500 * sizeof(float)), 0);
    EXPECT_TRUE(log.messages("AudioConverter").empty());

    // With a single channel both layouts put the samples in the same places, yet the format is no
    // longer equal to the target. The buffer therefore goes through the converter, which the log
    // line shows, and the samples must still come out the same.
    const auto interleaved = floatBuffer(16000, 1, 500, true, ramp);
    EXPECT_EQ(converter.resampleBuffer(interleaved), copied);
    EXPECT_THAT(log.messages("AudioConverter"),
                testing::ElementsAre("Audio conversion: 500 samples → 500 samples, ratio: 1.0"));
}

TEST(AudioConverter, InterleavedAndSeparateChannelsMixToTheSameSamples) {
    // Files reach the converter interleaved, buffers often with one buffer per channel: the mix
    // must not depend on the layout, bit for bit, at the target rate and at another.
    for (const uint32_t channels : {1u, 2u, 3u}) {
        for (const double rate : {16000.0, 48000.0}) {
            SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate));
            const AudioFormat target = AudioConverter::defaultTargetFormat();
            // Indexed by the layout flag: 0 for one plane per channel, 1 for interleaved.
            std::vector<float> mixed[2];
            for (const bool interleaved : {false, true}) {
                const auto buffer = floatBuffer(rate, channels, 5000, interleaved, ramp);
                // The platform converter is driven directly, because AudioConverter would send
                // three channels to its own mixing routine instead.
                auto converter = platform::AudioFormatConverter::make(buffer.format(), target);
                ASSERT_NE(converter, nullptr);
                // Declared outside the block because the converter may ask for input repeatedly:
                // the first request gets the whole buffer, and later ones are told that the stream
                // has ended. The returned pointer is the same each time, so the status alone makes
                // the difference.
                bool given = false;
                const platform::AudioFormatConverter::InputBlock input =
                    [&](uint32_t, platform::AudioFormatConverter::InputStatus& status) -> const PCMBuffer* {
                    status = given ? platform::AudioFormatConverter::InputStatus::endOfStream
                                   : platform::AudioFormatConverter::InputStatus::haveData;
                    given = true;
                    return &buffer;
                };
                PCMBuffer output(target, 8192);
                std::optional<std::string> failure;
                for (;;) {
                    const auto status = converter->convert(output, failure, input);
                    ASSERT_NE(status, platform::AudioFormatConverter::OutputStatus::error) << failure.value_or("");
                    // Appended before the status is examined, so that frames delivered together
                    // with endOfStream are not lost.
                    mixed[interleaved].insert(mixed[interleaved].end(), output.floatChannelData(0),
                                              output.floatChannelData(0) + output.frameLength());
                    if (status == platform::AudioFormatConverter::OutputStatus::endOfStream) break;
                }
            }
            // Two empty results would be equal as well, so the comparison needs samples to mean
            // anything.
            EXPECT_FALSE(mixed[0].empty());
            EXPECT_EQ(mixed[0], mixed[1]);
        }
    }
}

TEST(AudioConverter, TwoChannelsUseTheConverterAndThreeTheMixingRoutine) {
    const AudioConverter converter(std::nullopt, true);
    testsupport::LogRecorder log;
    converter.resampleBuffer(floatBuffer(48000, 2, 4800, false, ramp));
    converter.resampleBuffer(floatBuffer(44100, 3, 441, false, ramp));
    // The log wording is what tells the two routes apart, which is why debug is on. The
    // converter's output count is left open, since the file tests also grant it one sample of
    // leeway.
    EXPECT_THAT(log.messages("AudioConverter"),
                testing::ElementsAre(testing::StartsWith("Audio conversion: 4800 samples → "),
                                     "Manual resampling: 3 channels → mono, 44100.0Hz → 16000.0Hz"));
}

TEST(AudioConverter, SixChannelsAreAveragedAtIntegralPositions) {
    // 48000 / 16000 is exactly 3, so output i falls on input frame 3i and no interpolation enters
    // the expected value. Neighbouring frames differ by at least 0.001 in every channel, so a read
    // that is one frame off shows in the average.
    auto value = [](uint32_t c, uint32_t f) {
        return static_cast<float>(c + 1) * 0.01f + static_cast<float>(f % 97) * 0.001f;
    };
    const auto buffer = floatBuffer(48000, 6, 4800, false, value);
    const auto out = AudioConverter().resampleBuffer(buffer);
    ASSERT_EQ(out.size(), 1600u);
    const float factor = 1.0f / 6.0f;
    for (uint32_t i = 0; i < 1600; ++i) {
        float sum = 0;
        for (uint32_t c = 0; c < 6; ++c) sum += value(c, 3 * i);
        EXPECT_FLOAT_EQ(out[i], factor * sum) << i;
    }
    // At the target rate: one average per input frame, interleaved input too.
    const auto same = AudioConverter().resampleBuffer(floatBuffer(16000, 6, 100, true, value));
    ASSERT_EQ(same.size(), 100u);
    for (uint32_t f = 0; f < 100; ++f) {
        float sum = 0;
        for (uint32_t c = 0; c < 6; ++c) sum += value(c, f);
        EXPECT_FLOAT_EQ(same[f], factor * sum);
    }
}

TEST(AudioConverter, ThreeChannelsAreInterpolatedBetweenMixedFrames) {
    const auto buffer = floatBuffer(44100, 3, 441, false, ramp);
    const auto out = AudioConverter().resampleBuffer(buffer);
    ASSERT_EQ(out.size(), 160u);  // truncate(441 / 2.75625)
    std::vector<float> mono(441);
    for (uint32_t f = 0; f < 441; ++f) mono[f] = (1.0f / 3.0f) * (ramp(0, f) + ramp(1, f) + ramp(2, f));
    const double step = 44100.0 / 16000.0;
    for (std::size_t i = 0; i < 160; ++i) {
        // Each output sample advances 2.75625 input frames. Output 1 lies at 2.75625 and mixes
        // 0.24375 of frame 2 with 0.75625 of frame 3. The last output, 159, lies at 438.24375, so
        // k + 1 = 439 stays inside the 441 frames.
        const double position = step * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(k));
        EXPECT_NEAR(out[i], (1 - fraction) * mono[k] + mono[k + 1] * fraction, 1e-6) << i;
    }
}

TEST(AudioConverter, SixChannelFileGoesThroughTheMixingRoutine) {
    testsupport::TemporaryDirectory dir;
    const auto file = testsupport::makeDistinctChannels(
        dir.path(), "six", 4800, {.sampleRate = 48000, .channels = 6, .encoding = SampleEncoding::float32});
    platform::AudioFile reader(file);
    PCMBuffer buffer(reader.processingFormat(), 4800);
    reader.read(buffer);
    const auto out = AudioConverter().resampleAudioFile(file);
    ASSERT_EQ(out.size(), 1600u);
    // Steps of 37 check 44 samples spread from 0 to 1591, each against the average of input frame
    // 3i.
    for (uint32_t i = 0; i < 1600; i += 37) {
        float sum = 0;
        for (uint32_t c = 0; c < 6; ++c) sum += buffer.floatChannelData(c)[3 * i];
        EXPECT_FLOAT_EQ(out[i], (1.0f / 6.0f) * sum);
    }
}

TEST(AudioConverter, ThreeChannelIntegerBufferCannotBeMixed) {
    // Three channels lead to the mixing routine, which averages float samples. An int16 buffer has
    // none to offer, and the refusal arrives as failedToCreateBuffer.
    PCMBuffer buffer(AudioFormat{CommonFormat::int16, 48000, 3, false}, 10);
    buffer.setFrameLength(10);
    try {
        AudioConverter().resampleBuffer(buffer);
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(e.errorCase(), AudioConverterError::Case::failedToCreateBuffer);
    }
}

TEST(AudioConverter, FloatArrays) {
    const AudioConverter converter;
    EXPECT_TRUE(converter.resample({}, 8000).empty());
    const std::vector<float> x = {0.1f, -0.2f, 0.3f};
    // At the target rate the samples must come back unchanged, with no filter applied.
    EXPECT_EQ(converter.resample(x, 16000), x);
    std::vector<float> tone(8000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * 200.0f * static_cast<float>(i) / 8000.0f);
    const auto up = converter.resample(tone, 8000);
    ASSERT_NEAR(static_cast<double>(up.size()), 16000.0, 1.0);
    // The first and last 200 samples are skipped because the filter lacks neighbours there. The
    // tone repeats every 16000 / 200 = 80 samples, and 101 shares no factor with 80, so the checks
    // fall on many phases and not on the same few points.
    for (std::size_t i = 200; i + 200 < up.size(); i += 101) {
        EXPECT_NEAR(up[i], 0.5f * std::sin(2.0f * 3.14159265f * 200.0f * static_cast<float>(i) / 16000.0f), 0.01f) << i;
    }
    EXPECT_THROW(converter.resample(x, 0), AudioConverterError);
}

TEST(AudioConverter, SampleBuffers) {
    platform::SampleBuffer sb;
    sb.formatDescription =
        platform::StreamDescription{48000, platform::StreamDescription::Encoding::signedInteger, 16, 2, false};
    sb.sampleCount = 4800;
    // 4800 frames of 2 channels with 2 bytes each: a frame takes 4 bytes, with one channel at
    // offset 0 and the other at offset 2. Both get the same value, so their average equals either
    // of them.
    sb.data.resize(4800 * 2 * 2);
    for (int f = 0; f < 4800; ++f) {
        const auto v = static_cast<int16_t>(10000 * std::sin(0.05 * f));
        std::memcpy(sb.data.data() + f * 4, &v, 2);
        std::memcpy(sb.data.data() + f * 4 + 2, &v, 2);
    }
    const auto out = AudioConverter().resampleSampleBuffer(sb);
    EXPECT_NEAR(static_cast<double>(out.size()), 1600.0, 1.0);
    // Output 800 lies at input frame 800 × 3 = 2400, and dividing by 32768 maps the int16 range to
    // −1 … 1.
    EXPECT_NEAR(out[800], 10000.0 / 32768.0 * std::sin(0.05 * 2400), 0.01);

    using Case = AudioConverterError::Case;
    auto failure = [](const platform::SampleBuffer& s) {
        try {
            AudioConverter().resampleSampleBuffer(s);
        } catch (const AudioConverterError& e) {
            return e.errorCase();
        }
        // Reached when nothing was thrown. Here conversionFailed stands for the absence of an
        // error, so the checks below must not expect that case.
        return Case::conversionFailed;
    };
    // Each variant starts from a copy of the buffer that just converted and changes one aspect of
    // it, so the error can be traced to that change.
    platform::SampleBuffer noFormat = sb;
    noFormat.formatDescription.reset();
    EXPECT_EQ(failure(noFormat), Case::sampleBufferFormatMissing);
    platform::SampleBuffer odd = sb;
    odd.formatDescription->bitsPerChannel = 12;
    EXPECT_EQ(failure(odd), Case::failedToCreateSourceFormat);
    platform::SampleBuffer shortData = sb;
    // 100 bytes hold 25 frames of 4 bytes, while sampleCount still says 4800.
    shortData.data.resize(100);
    EXPECT_EQ(failure(shortData), Case::sampleBufferCopyFailed);
    platform::SampleBuffer empty = sb;
    // Here count and data agree on nothing being there, which is valid empty input, unlike the
    // short buffer above.
    empty.sampleCount = 0;
    empty.data.clear();
    EXPECT_TRUE(AudioConverter().resampleSampleBuffer(empty).empty());
}

TEST(AudioConverterError, Descriptions) {
    EXPECT_STREQ(AudioConverterError::conversionFailed("bad input").what(), "Audio conversion failed: bad input");
    EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
    EXPECT_STREQ(AudioConverterError::sampleBufferCopyFailed(-12737).what(),
                 "Failed to copy samples from CMSampleBuffer (status: -12737)");
    EXPECT_STREQ(AudioConverterError::sampleBufferCopyFailed(7).what(),
                 "Failed to copy samples from CMSampleBuffer (status: 7)");
    EXPECT_STREQ(AudioConverterError::failedToCreateConverter().what(), "Failed to create audio converter");
    EXPECT_STREQ(AudioConverterError::failedToCreateBuffer().what(), "Failed to create conversion buffer");
    EXPECT_STREQ(AudioConverterError::sampleBufferFormatMissing().what(),
                 "Sample buffer is missing a valid audio format description.");
    EXPECT_STREQ(AudioConverterError::failedToCreateSourceFormat().what(),
                 "Failed to create a source audio format description for CMSampleBuffer.");
}

namespace {

// Rewrites the 36-bit total-sample count of a FLAC file's STREAMINFO block (bytes 18…25 hold
// sample rate, channels, bits per sample and that count, big-endian), so the header lies.
void claimFlacFrames(const std::filesystem::path& file, uint64_t frames) {
    std::string bytes = testsupport::readFile(file);
    // An ASSERT in a helper leaves only the helper, and the calling test goes on; its own check of
    // the claimed length then notices that the file was not rewritten.
    ASSERT_GE(bytes.size(), 26u);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    uint64_t packed = 0;
    // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise be extended with ones and overwrite the bits already collected.
    for (int i = 0; i < 8; ++i) packed = packed << 8 | static_cast<unsigned char>(bytes[18 + i]);
    // The mask clears the low 36 bits and keeps the 28 above them, so rate, channels and sample
    // size stay true to the data. A count that needs more than 36 bits is cut to its low bits.
    packed = (packed & ~((uint64_t{1} << 36) - 1)) | (frames & ((uint64_t{1} << 36) - 1));
    // Written back from the last byte to the first, because each step takes the lowest 8 bits and
    // then shifts them out.
    for (int i = 7; i >= 0; --i, packed >>= 8) bytes[18 + i] = static_cast<char>(packed & 0xFF);
    testsupport::writeFile(file, bytes);
}

}  // namespace

TEST(AudioConverter, AHeaderClaimingBillionsOfFramesFailsWithoutAllocatingThem) {
    testsupport::TemporaryDirectory dir;
    struct Case {
        int sampleRate;
        int channels;
        // Kept in 64 bits like the header's 36-bit field needs; the largest claim below,
        // 4294967295, is the most a 32-bit frame count can express.
        uint64_t claimed;
    };
    // Straight read, the mixing routine, and the converter: each path must read in bounded blocks.
    for (const Case& c : {Case{16000, 1, 4294967295u}, Case{16000, 3, 1000000000u}, Case{44100, 2, 4000000000u},
                          Case{8000, 4, 2000000000u}}) {
        // Each file really holds 160 silent frames. The channel count is enough to keep the names
        // apart, as it differs in every case.
        const auto file = testsupport::makeSilence(dir.path(), "lie" + std::to_string(c.channels), 160,
                                                   {.sampleRate = c.sampleRate,
                                                    .channels = c.channels,
                                                    .encoding = SampleEncoding::int16,
                                                    .fileType = "flac"});
        claimFlacFrames(file, c.claimed);
        // Makes sure the reader takes its length from the altered header; otherwise the rest would
        // test an ordinary short file.
        ASSERT_EQ(platform::AudioFile(file).length(), static_cast<int64_t>(c.claimed));
        try {
            (void)AudioConverter().resampleAudioFile(file);
            ADD_FAILURE() << c.channels << " channels at " << c.sampleRate << " Hz converted";
        } catch (const platform::AudioFileError& error) {
            // The shortfall must surface as an error: returning just the 160 frames that exist
            // would hide that the recording is cut off.
            EXPECT_EQ(error.errorCase(), platform::AudioFileError::Case::readFailed);
            EXPECT_THAT(error.what(), testing::HasSubstr("frames its header claims"));
        }
    }
}

TEST(AudioConverter, BlockReadsJoinSeamlesslyAcrossBlockBoundaries) {
    testsupport::TemporaryDirectory dir;
    // One channel takes the straight read and three the mixing routine, so both ways of joining
    // blocks are compared with a single read of the whole file. The length makes two full blocks
    // and a rest of 5 frames.
    for (const int channels : {1, 3}) {
        const auto file = testsupport::makeDistinctChannels(
            dir.path(), "blocks" + std::to_string(channels), 2 * 65536 + 5,
            {.sampleRate = 16000, .channels = channels, .encoding = SampleEncoding::float32});
        platform::AudioFile reader(file);
        PCMBuffer whole(reader.processingFormat(), 2 * 65536 + 5);
        reader.read(whole);
        const auto out = AudioConverter().resampleAudioFile(file);
        EXPECT_EQ(out, AudioConverter().resampleBuffer(whole)) << channels;
        // At the target rate nothing is resampled, so the length must match exactly, without the
        // one-sample leeway used elsewhere.
        EXPECT_EQ(out.size(), 2u * 65536u + 5u);
    }
}

namespace {

// A plain 16-bit PCM WAV file (the 44-byte header, little-endian) whose channel c, frame f holds
// sample(c, f): the shape of the small hostile files found by fuzzing.
template <typename F>
std::filesystem::path pcm16Wav(const std::filesystem::path& file, uint32_t rate, uint16_t channels, uint32_t frames,
                               F sample) {
    std::string bytes;
    // Appends the lowest bytes of the value, low byte first: put(16, 4) writes 16, 0, 0, 0.
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // Calculated in 32 bits, the width of the WAV size field, so frames × channels × 2 has to stay
    // below 2^32.
    const uint32_t dataSize = frames * channels * 2u;
    bytes += "RIFF";
    // This field counts everything after itself: the 44 header bytes less the 8 of the tag and the
    // field, plus the samples.
    put(36 + dataSize, 4);
    bytes += "WAVEfmt ";
    // The format block is 16 bytes long, and the 1 that follows marks integer PCM.
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    // Bytes per second, then bytes per frame: 32000 and 2 for 16000 Hz mono.
    put(rate * channels * 2u, 4);
    put(channels * 2u, 2);
    put(16, 2);
    bytes += "data";
    put(dataSize, 4);
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint16_t c = 0; c < channels; ++c) put(static_cast<uint16_t>(sample(c, f)), 2);
    }
    return testsupport::writeFile(file, bytes);
}

// The remainder runs from 0 to 199, so samples lie between −10000 and 9900: channel 1 of frame 2
// gives 59 × 100 − 10000 = −4100. The cast to int has to come before the subtraction, which would
// wrap in unsigned arithmetic.
int16_t saw(uint32_t c, uint32_t f) {
    return static_cast<int16_t>(static_cast<int>((c * 37 + f * 11) % 200) * 100 - 10000);
}

}  // namespace

TEST(AudioConverter, SampleRatesOutsideTheUsableRangeAreRefused) {
    testsupport::TemporaryDirectory dir;
    // At 1 Hz this 2 KB file would convert to 16 million samples.
    const auto oneHertz = pcm16Wav(dir / "one-hertz.wav", 1, 1, 1002, saw);
    // 44 header bytes and 1002 samples of 2 bytes. At 1 Hz they last 1002 seconds, which would be
    // 1002 × 16000 = 16,032,000 output samples.
    ASSERT_EQ(std::filesystem::file_size(oneHertz), 2048u);
    // 999 and 768001 lie just one step outside the accepted range, so together with the two
    // conversions at the end they pin both bounds.
    const std::filesystem::path refused[] = {oneHertz, pcm16Wav(dir / "low.wav", 999, 1, 100, saw),
                                             pcm16Wav(dir / "high.wav", 768001, 1, 100, saw)};
    for (const auto& file : refused) {
        try {
            const auto samples = AudioConverter().resampleAudioFile(file);
            ADD_FAILURE() << file.filename() << " converted to " << samples.size() << " samples";
        } catch (const platform::AudioFileError& error) {
            EXPECT_EQ(error.errorCase(), platform::AudioFileError::Case::unsupportedFormat) << file.filename();
            EXPECT_THAT(error.what(), testing::HasSubstr("outside 1000 to 768000 Hz")) << file.filename();
        }
    }
    // The bounds themselves are rates files use.
    EXPECT_NEAR(
        static_cast<double>(AudioConverter().resampleAudioFile(pcm16Wav(dir / "a.wav", 1000, 1, 100, saw)).size()),
        1600.0, 1.0);
    // 4800 frames at 768000 Hz last 1/160 of a second, which is 100 samples at 16000 Hz.
    EXPECT_NEAR(
        static_cast<double>(AudioConverter().resampleAudioFile(pcm16Wav(dir / "b.wav", 768000, 2, 4800, saw)).size()),
        100.0, 1.0);
}

namespace {

/// Whether the 8 KB file of 1,000 channels and 4 frames decodes, within a small address-space
/// growth, to the average of its channels.
bool decodesManyChannelsInSmallBlocks() {
    testsupport::TemporaryDirectory dir;
    const auto file = pcm16Wav(dir / "wide.wav", 16000, 1000, 4, saw);
    // 44 header bytes plus 4 frames × 1000 channels × 2 bytes.
    if (std::filesystem::file_size(file) != 8044u) return false;
    // Blocks sized in frames alone took 131 MB and 262 MB here.
    testsupport::limitAddressSpaceGrowth(48ull << 20);
    try {
        const auto samples = AudioConverter().resampleAudioFile(file);
        if (samples.size() != 4) return false;
        for (uint32_t f = 0; f < 4; ++f) {
            float sum = 0;
            for (uint32_t c = 0; c < 1000; ++c) sum += static_cast<float>(saw(c, f)) / 32768.0f;
            // Some tolerance is needed because adding a thousand floats accumulates rounding, and
            // the converter need not add them in this order.
            if (std::fabs(samples[f] - sum / 1000.0f) > 1e-5f) return false;
        }
        return true;
    } catch (...) {
        // A failed allocation arrives here as an exception too and becomes false, which the test
        // below turns into exit code 1.
        return false;
    }
}

}  // namespace

TEST(AudioConverter, ManyChannelsInATinyFileDecodeInSmallBlocks) {
    // In this style GoogleTest starts the test binary again for the child process and runs only
    // this test there, instead of carrying on from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The address-space limit is set in the child process alone, so later tests are not affected
    // by it. The exit code carries the result, and std::_Exit ends the child without running exit
    // handlers or static destructors. The temporary directory is a local of the function, so its
    // destructor has already run by then.
    EXPECT_EXIT(std::_Exit(decodesManyChannelsInSmallBlocks() ? 0 : 1), testing::ExitedWithCode(0), "");
}

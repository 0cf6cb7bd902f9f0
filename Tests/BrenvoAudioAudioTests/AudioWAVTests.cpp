/*
 * Checks the WAV images that AudioWAV builds in memory: a 44-byte header followed by mono 16-bit
 * samples, scaled so that the loudest one reaches full scale. The expected header is put together
 * by hand, so the early tests compare whole images or sample values without relying on the code
 * under test. Later tests have soxi and AudioConverter read an image back, and check that an image
 * filled in separate parts equals one made in a single call.
 */
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "BrenvoAudio/Shared/AudioWAV.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>

using brenvo::AudioWAV;

namespace {

std::vector<uint8_t> header(uint32_t rate, uint32_t byteRate, uint32_t dataSize) {
    std::vector<uint8_t> h;
    h.reserve(44);
    auto text = [&](const char* t) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(t[i]));
    };
    // Shifting out the low byte first gives the little-endian order WAV requires, whatever the
    // byte order of the host.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        h.push_back(static_cast<uint8_t>(v));
        h.push_back(static_cast<uint8_t>(v >> 8));
    };
    text("RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes, so it is 44 - 8 = 36 plus the
    // data.
    u32(dataSize + 36);
    text("WAVE");
    text("fmt ");
    u32(16);
    // Format 1 is plain PCM, and the next 1 is the channel count. Further down, 2 is the bytes per
    // frame and 16 the bits per sample.
    u16(1);
    u16(1);
    u32(rate);
    u32(byteRate);
    u16(2);
    u16(16);
    text("data");
    u32(dataSize);
    return h;
}

// The input must hold at least the 44 header bytes, or the unsigned subtraction wraps round.
// Samples are copied in host byte order, so the values come out right on a little-endian machine.
std::vector<int16_t> payload(const std::vector<uint8_t>& wav) {
    std::vector<int16_t> out((wav.size() - 44) / 2);
    std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
    return out;
}

}  // namespace

TEST(AudioWAV, NormalisesToThePeakAndWritesThePlainHeader) {
    const std::vector<float> samples = {0.5f, -0.25f};
    const auto wav = AudioWAV::data(samples, 16000);
    ASSERT_EQ(wav.size(), 48u);
    auto expected = header(16000, 32000, 4);
    // With a peak of 0.5, the second sample becomes -0.5 × 32767 = -16383.5, which is cut towards
    // zero. As bytes, -16383 is 0x01 then 0xC0.
    for (int16_t v : {int16_t{32767}, int16_t{-16383}}) {
        expected.push_back(static_cast<uint8_t>(v));
        expected.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
    EXPECT_EQ(wav, expected);
}

TEST(AudioWAV, EmptyInputIsTheHeaderAlone) {
    EXPECT_EQ(AudioWAV::data({}, 24000), header(24000, 48000, 0));
}

TEST(AudioWAV, SampleValueTable) {
    struct Case {
        std::vector<float> in;
        std::vector<int16_t> out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values are divided by the peak, multiplied by 32767 and truncated, not rounded. In the third
    // row, 0.0001 / 2 × 32767 is about 1.64 and becomes 1.
    for (const Case& c : std::vector<Case>{
             {{0, 0, 0}, {0, 0, 0}},                        // silence is not divided
             {{-1.0f, 0.5f}, {-32767, 16383}},              // −1 never becomes −32768
             {{-2.0f, 1.0f, 0.0001f}, {-32767, 16383, 1}},  // peak 2 halves everything
             {{0.001f, -0.0005f}, {32767, -16383}},         // quiet input is brought up
             {{nan, 0.5f}, {32767, 32767}},                 // NaN writes full scale
         }) {
        EXPECT_EQ(payload(AudioWAV::data(c.in, 16000)), c.out);
    }
}

TEST(AudioWAV, RateFieldsAreTruncated) {
    const auto wav = AudioWAV::data(std::vector<float>{0.1f}, 22050.75);
    uint32_t rate = 0;
    uint32_t byteRate = 0;
    // The sample rate is at byte 24 of the header and the byte rate at byte 28.
    std::memcpy(&rate, wav.data() + 24, 4);
    std::memcpy(&byteRate, wav.data() + 28, 4);
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(byteRate, 44101u);  // 22050.75 × 2 in floating point, then truncated
    // The rate field is an unsigned 32-bit number: 5e9 is above its maximum of 4294967295, and a
    // negative rate cannot be stored at all.
    EXPECT_THROW(AudioWAV::data(std::vector<float>{0.1f}, 5e9), std::length_error);
    EXPECT_THROW(AudioWAV::data(std::vector<float>{0.1f}, -1), std::length_error);
}

TEST(AudioWAV, ImageIsARealWavFile) {
    testsupport::TemporaryDirectory dir;
    std::vector<float> tone(2400);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    const auto wav = AudioWAV::data(tone, 24000);
    const auto file = testsupport::writeFile(dir / "out.wav", std::string(wav.begin(), wav.end()));
    // Needs the SoX tool at this path. It gives a reading of the header that shares no code with
    // the writer.
    const auto info = testsupport::runProcess("/usr/bin/soxi", {file.string()});
    EXPECT_NE(info.standardOutput.find("Sample Rate    : 24000"), std::string::npos) << info.standardOutput;
    EXPECT_NE(info.standardOutput.find("Channels       : 1"), std::string::npos);
    EXPECT_NE(info.standardOutput.find("16-bit"), std::string::npos);
    const auto back = brenvo::AudioConverter(platform::AudioFormat{platform::CommonFormat::float32, 24000, 1, false})
                          .resampleAudioFile(file);
    ASSERT_EQ(back.size(), tone.size());
    // Writing raised the tone's peak of about 0.3 to full scale, so the samples read back are
    // larger than the originals by 1 / 0.3.
    for (std::size_t i = 0; i < tone.size(); i += 50) EXPECT_NEAR(back[i], tone[i] / 0.3f, 1e-3f);
}

TEST(AudioWAV, PartsWrittenApartGiveTheWholeImage) {
    const std::vector<float> samples{0.25f, -2.0f, std::nanf(""), 1.0f, 0.5f, -0.125f, 3.0f};
    // The caller supplies the peak of the whole signal because a part cannot know it: the first
    // four samples alone peak at 2. The NaN does not count towards it.
    const float peak = 3.0f;
    auto image = AudioWAV::image(samples.size(), 24000);
    const std::span<const float> all(samples);
    // The tail is written before the head, which shows that the order of the parts does not
    // matter.
    AudioWAV::writeSamples(image, all.subspan(4), 4, peak);
    AudioWAV::writeSamples(image, all.first(4), 0, peak);
    EXPECT_EQ(image, AudioWAV::data(samples, 24000));
    // Two samples at offset 6 would end at 8, one past the seven the image holds. In the next case
    // the offset itself is already beyond the end.
    EXPECT_THROW(AudioWAV::writeSamples(image, all.first(2), 6, peak), std::out_of_range);
    EXPECT_THROW(AudioWAV::writeSamples(image, all.first(1), 8, peak), std::out_of_range);
}

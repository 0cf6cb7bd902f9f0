// What the meeting microphone recorder costs per second of captured audio. A hand-driven input
// delivers ten minutes of 48 kHz stereo microphone buffers (4096 frames, as the sound server hands
// them over) to StreamingMicRecorder, which converts them to 16 kHz mono, writes the 16-bit chunk
// file and passes every buffer on; the chunk is rotated every 60 s of audio.
//
// Counters: cpu_per_audio_second (process CPU seconds per second of audio; target ≤ 0.005) and,
// as the baseline of the same run, resample_share: the part of it that the bare resampler of the
// same buffers costs (the rest is WAV writing, rotation and hand-over).
#include "KavelNativeApp/Runtime/CaptureConverter.h"
#include "KavelNativeApp/Runtime/StreamingMicRecorder.h"
#include "TestSupport/Capture/FakeAudioInput.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include "../BenchmarkSmoke.h"

#include <cmath>
#include <ctime>

namespace {

constexpr int rate = 48000;
constexpr int frames = 4096;
const double seconds = kavelbench::smokeRun() ? 60 : 600;  // one minute in the smoke run

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

platform::AudioFormat microphoneFormat() {
    platform::AudioFormat format;
    format.sampleRate = rate;
    format.channelCount = 2;
    format.interleaved = true;
    return format;
}

// One buffer of speech-like stereo audio (a few mixed tones).
platform::PCMBuffer microphoneBuffer(int index) {
    platform::PCMBuffer buffer(microphoneFormat(), frames);
    buffer.setFrameLength(frames);
    float* data = buffer.floatChannelData(0);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(index * frames + i) / rate;
        const auto value = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1330 * t));
        data[2 * i] = value;
        data[2 * i + 1] = value * 0.9f;
    }
    return buffer;
}

void MeetingRecorderPerAudioSecond(benchmark::State& state) {
    testsupport::TemporaryDirectory folder;
    testsupport::ScopedEnvironment environment;
    environment.set("TMPDIR", folder.path().string()).unset("XDG_RUNTIME_DIR");
    std::vector<platform::PCMBuffer> buffers;
    for (int i = 0; i < 64; ++i) buffers.push_back(microphoneBuffer(i));
    const int total = static_cast<int>(seconds * rate / frames);
    const int perRotation = static_cast<int>(60.0 * rate / frames);

    double recorderCpu = 0;
    double resampleCpu = 0;
    for (auto _ : state) {
        auto input = std::make_unique<testsupport::FakeAudioInput>(microphoneFormat());
        auto mic = input->handle();
        kavel::app::StreamingMicRecorder recorder(std::move(input));
        size_t handedOn = 0;
        recorder.setOnAudioBuffer([&](std::vector<float> samples) { handedOn += samples.size(); });
        recorder.start();
        const double start = cpuSeconds();
        for (int i = 0; i < total; ++i) {
            mic->deliverBuffer(buffers[static_cast<size_t>(i) % buffers.size()]);
            if ((i + 1) % perRotation == 0) {
                if (auto chunk = recorder.rotateFile()) std::filesystem::remove(*chunk);
            }
        }
        if (auto chunk = recorder.stop()) std::filesystem::remove(*chunk);
        recorderCpu = cpuSeconds() - start;
        benchmark::DoNotOptimize(handedOn);

        kavel::app::CaptureConverter converter(microphoneFormat(),
                                               {.minimumOneFrame = false, .compareSampleType = false});
        const double baseline = cpuSeconds();
        size_t converted = 0;
        for (int i = 0; i < total; ++i) {
            if (auto samples = converter.convert(buffers[static_cast<size_t>(i) % buffers.size()])) {
                converted += samples->size();
            }
        }
        resampleCpu = cpuSeconds() - baseline;
        benchmark::DoNotOptimize(converted);
    }
    state.counters["cpu_per_audio_second"] = recorderCpu / seconds;
    state.counters["resample_share"] = resampleCpu / recorderCpu;
}
BENCHMARK(MeetingRecorderPerAudioSecond)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(3));

}  // namespace

BENCHMARK_MAIN();

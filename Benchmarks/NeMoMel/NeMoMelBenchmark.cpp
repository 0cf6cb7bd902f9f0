// The NeMo log-mel front end beside the plainest way to compute the same features: per frame,
// window into a buffer, one FFTW real transform, the power spectrum, one cblas matrix-vector
// product with the filterbank and the logarithm. Inputs: one 160 ms chunk (the live path of the
// end-of-utterance recogniser) and 30 s of audio. The "ratio" counter is front-end time /
// reference time measured in alternation in the same run: at most 1.0 is the target. Both use
// one BLAS thread, as the engine does on its live path.
#include "BrenvoAudio/ASR/Streaming/NeMoMelSpectrogram.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<float> speechLike(std::size_t samples) {
    std::vector<float> audio(samples);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        const float envelope = 0.5f + 0.5f * std::sin(6.2831853f * 3.0f * t);
        audio[i] = envelope * (0.3f * std::sin(6.2831853f * 220.0f * t) + 0.1f * std::sin(6.2831853f * 1760.0f * t)) +
                   noise(random);
    }
    return audio;
}

// The reference loop, with its own plan and buffers made once (as a careful caller would).
class ReferenceLoop {
public:
    explicit ReferenceLoop(const brenvo::NeMoMelSpectrogram& mel)
        : window_(mel.getHannWindow()), filterbank_(mel.melFilterbankFlat()) {
        in_ = fftwf_alloc_real(512);
        out_ = fftwf_alloc_complex(257);
        plan_ = fftwf_plan_dft_r2c_1d(512, in_, out_, FFTW_ESTIMATE);
    }
    ~ReferenceLoop() {
        fftwf_destroy_plan(plan_);
        fftwf_free(in_);
        fftwf_free(out_);
    }
    std::vector<float> compute(const std::vector<float>& audio) {
        const std::size_t n = audio.size();
        std::vector<float> y(n + 512, 0.0f);
        y[256] = audio[0];
        for (std::size_t i = 1; i < n; ++i) y[256 + i] = audio[i] - 0.97f * audio[i - 1];
        const int frames = static_cast<int>((n + 112) / 160) + 1;
        std::vector<float> out(128 * static_cast<std::size_t>(frames));
        std::vector<float> power(257), bands(128);
        for (int f = 0; f < frames; ++f) {
            std::fill(in_, in_ + 512, 0.0f);
            const std::size_t start = 160 * static_cast<std::size_t>(f) + 56;
            const std::size_t length = std::min<std::size_t>(400, n + 512 - start);
            for (std::size_t j = 0; j < length; ++j) in_[56 + j] = y[start + j] * window_[j];
            fftwf_execute(plan_);
            for (int k = 0; k < 257; ++k) power[k] = out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
            cblas_sgemv(CblasRowMajor, CblasNoTrans, 128, 257, 1.0f, filterbank_.data(), 257, power.data(), 1, 0.0f,
                        bands.data(), 1);
            for (int m = 0; m < 128; ++m)
                out[static_cast<std::size_t>(m) * frames + f] = std::log(bands[m] + 5.9604645e-8f);
        }
        return out;
    }

private:
    std::vector<float> window_;
    std::vector<float> filterbank_;
    float* in_;
    fftwf_complex* out_;
    fftwf_plan plan_;
};

void BM_FrontEndVersusReference(benchmark::State& state) {
    const auto audio = speechLike(static_cast<std::size_t>(state.range(0)));
    brenvo::NeMoMelSpectrogram mel;
    ReferenceLoop reference(mel);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(mel.computeFlat(audio, 0.0f));
        const auto middle = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reference.compute(audio));
        const auto end = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        theirs += std::chrono::duration<double>(end - middle).count();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["frontEnd_us"] = 1e6 * ours / iterations;
    state.counters["reference_us"] = 1e6 * theirs / iterations;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0.0;
}
BENCHMARK(BM_FrontEndVersusReference)->Arg(2560)->Arg(480000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    openblas_set_num_threads(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

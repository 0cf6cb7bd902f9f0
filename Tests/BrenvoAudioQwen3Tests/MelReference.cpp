/*
 * Turns 16 kHz samples into normalised log-mel rows with whole-tensor operations. The samples are
 * padded with zeros, windowed and transformed into a power spectrum of 201 bins per frame, which
 * the filterbank reduces to 128 bands; logarithm, floor and scaling follow. The caller's choice of
 * precision holds until the final conversion to float.
 */
#include "MelReference.h"

#include <torch/script.h>

namespace qwen3test {
namespace {

// 130 points evenly spaced in mel give 128 triangles: filter m rises from point m to m + 1 and
// falls to m + 2. The 201 bins lie 8000 / 200 = 40 Hz apart.
torch::Tensor filterbank(torch::ScalarType type) {
    using namespace torch::indexing;
    const auto opts = torch::TensorOptions().dtype(torch::kFloat64);
    const auto freqs = torch::linspace(0, 8000, 201, opts);
    const auto toMel = [](const torch::Tensor& f) { return 2595.0 * torch::log10(1.0 + f / 700.0); };
    const double melMax = toMel(torch::tensor(8000.0, opts)).item<double>();
    const auto mels = torch::linspace(0, melMax, 130, opts);
    const auto hz = 700.0 * (torch::pow(10.0, mels / 2595.0) - 1.0);
    const auto left = hz.index({Slice(0, 128)}).unsqueeze(1);
    const auto centre = hz.index({Slice(1, 129)}).unsqueeze(1);
    const auto right = hz.index({Slice(2, 130)}).unsqueeze(1);
    const auto rising = (freqs.unsqueeze(0) - left) / (centre - left);
    const auto falling = (right - freqs.unsqueeze(0)) / (right - centre);
    const auto triangles = torch::clamp_min(torch::minimum(rising, falling), 0.0);
    // A height of 2 / width gives each triangle unit area, so wide high bands do not outweigh
    // narrow low ones.
    return (triangles * (2.0 / (right - left))).to(type);  // [128, 201]
}

}  // namespace

std::vector<std::vector<float>> referenceLogMel(const std::vector<float>& audio, bool doublePrecision) {
    const auto type = doublePrecision ? torch::kFloat64 : torch::kFloat32;
    torch::NoGradGuard noGrad;
    const auto frames = static_cast<std::int64_t>(audio.size() / 160);
    if (frames == 0) return {};
    // The recogniser's frames run past the end into zeros; pad so an uncentred STFT sees the same.
    const std::int64_t padded = (frames - 1) * 160 + 400;
    // 16000 samples make 100 frames, which need 99 × 160 + 400 = 16240 values, the last 240 of
    // them zero.
    auto signal = torch::zeros({std::max<std::int64_t>(padded, static_cast<std::int64_t>(audio.size()))}, type);
    signal.index_put_(
        {torch::indexing::Slice(0, static_cast<std::int64_t>(audio.size()))},
        torch::from_blob(const_cast<float*>(audio.data()), {static_cast<std::int64_t>(audio.size())}, torch::kFloat32)
            .to(type));
    signal = signal.index({torch::indexing::Slice(0, padded)});
    const auto window = torch::hann_window(400, /*periodic=*/true, torch::TensorOptions().dtype(type));
    const auto spectrum = torch::stft(signal, 400, 160, 400, window, /*normalized=*/false, /*onesided=*/true,
                                      /*return_complex=*/true);  // [201, frames]
    const auto power = spectrum.abs().pow(2);
    auto logMel = torch::log10(torch::clamp_min(torch::matmul(filterbank(type), power), 1e-10));
    // With a maximum of 1.5 the floor is -6.5, and the scaling below maps the two to 1.375 and
    // -0.625. Pure silence is -10 everywhere and ends as -1.5.
    logMel = torch::maximum(logMel, logMel.max() - 8.0);
    logMel = ((logMel + 4.0) / 4.0).to(torch::kFloat32).contiguous();
    std::vector<std::vector<float>> rows(128, std::vector<float>(static_cast<std::size_t>(frames)));
    const float* data = logMel.data_ptr<float>();
    for (std::size_t m = 0; m < 128; ++m) {
        std::copy_n(data + m * static_cast<std::size_t>(frames), frames, rows[m].begin());
    }
    return rows;
}

}  // namespace qwen3test

#include "Platform/DSP/RealFFT.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

namespace platform::dsp {
namespace {

// FFTW's planner keeps global state: every plan creation and destruction in the process must
// be serialised, whoever makes them.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

RealFFT::RealFFT(std::size_t length) : length_(length) {
    if (length < 2 || length % 2 != 0) throw std::invalid_argument("RealFFT length must be even and at least 2");
    const std::size_t bins = binCount();
    input_ = fftwf_alloc_real(length);
    fftwf_complex* output = fftwf_alloc_complex(bins);
    if (!input_ || !output) {
        fftwf_free(input_);
        fftwf_free(output);
        throw std::bad_alloc();
    }
    output_ = reinterpret_cast<std::complex<float>*>(output);
    std::fill_n(input_, length, 0.0f);
    std::fill_n(output_, bins, std::complex<float>());
    std::lock_guard lock(plannerMutex());
    // FFTW_ESTIMATE plans without trial transforms over the buffers: construction is quick and
    // leaves them as they are.
    plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(length), input_, output, FFTW_ESTIMATE);
}

RealFFT::~RealFFT() {
    if (plan_) {
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    }
    fftwf_free(input_);
    fftwf_free(output_);
}

void RealFFT::execute() {
    if (plan_) {
        fftwf_execute(static_cast<fftwf_plan>(plan_));
    } else {
        std::fill_n(output_, binCount(), std::complex<float>());
    }
}

void RealFFT::powerSpectrum(float* power) const {
    const std::size_t bins = binCount();
    const float* values = reinterpret_cast<const float*>(output_);
    for (std::size_t k = 0; k < bins; ++k) {
        const float re = values[2 * k];
        const float im = values[2 * k + 1];
        power[k] = re * re + im * im;
    }
}

}  // namespace platform::dsp

#pragma once
// A forward real-to-complex FFT of one fixed length on FFTW3 (single precision), planned once and
// reused. It stands in for the platform's DFT setup: the transform is unscaled,
// X[k] = Σ x[n]·e^(−2πi·k·n/N) for k = 0 … N/2.
//
//   platform::dsp::RealFFT fft(512);
//   std::copy(frame, frame + 512, fft.input());
//   fft.execute();
//   const std::complex<float>* bins = fft.output();                    // N/2 + 1 bins
//   fft.powerSpectrum(power);                                          // re² + im², N/2 + 1 values
//
// Planning and plan destruction go through one process-wide lock, because FFTW's planner is not
// thread-safe; execution is. When FFTW cannot make a plan, `isValid()` is false and every
// transform yields zeros.
// Thread-safety: one instance must not be used from two threads at once (its buffers are shared);
// separate instances may run in parallel.
#include <complex>
#include <cstddef>

namespace platform::dsp {

class RealFFT {
public:
    /// `length` ≥ 2 and even. Throws std::invalid_argument otherwise, std::bad_alloc when out of memory.
    explicit RealFFT(std::size_t length);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    std::size_t length() const { return length_; }
    std::size_t binCount() const { return length_ / 2 + 1; }
    bool isValid() const { return plan_ != nullptr; }

    /// The length() input samples of the next transform (SIMD-aligned; kept between calls).
    float* input() { return input_; }
    /// Transforms input() into the bins.
    void execute();
    /// The binCount() bins of the last transform.
    const std::complex<float>* output() const { return output_; }
    /// Writes |X[k]|² of the last transform into `power` (binCount() values).
    void powerSpectrum(float* power) const;

private:
    std::size_t length_;
    float* input_ = nullptr;
    std::complex<float>* output_ = nullptr;  // layout-compatible with fftwf_complex
    void* plan_ = nullptr;                   // fftwf_plan
};

}  // namespace platform::dsp

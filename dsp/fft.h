// Real FFT of any length over FFTW single precision, planned once and
// executed without allocating. Measured plans use the wisdom kept per machine
// (fft_wisdom.h): the first start on a machine measures them, later starts
// read them back.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace hushkeel {

// An n-point real transform: forward() takes real() to complex() (n/2 + 1
// bins, unnormalised); inverse() takes complex() back to real(), scaled by
// 1/n so that inverse(forward(x)) returns x. Plans and aligned buffers are
// made at construction; executing never allocates, for every length.
class RealFft {
public:
    explicit RealFft(std::size_t size);
    ~RealFft();
    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] std::size_t bins() const noexcept;

    // The transform's own buffers: write real() and call forward(), or write
    // complex() and call inverse(). inverse() overwrites complex().
    [[nodiscard]] std::span<float> real() noexcept;
    [[nodiscard]] std::span<std::complex<float>> complex() noexcept;
    void forward() noexcept;
    void inverse() noexcept;
    // The inverse without the 1/n scaling, for callers that fold it into a
    // pass of their own.
    void inverse_unscaled() noexcept;

    // Copying conveniences over the same buffers.
    void forward(std::span<const float> input, std::span<std::complex<float>> spectrum) noexcept;
    void inverse(std::span<const std::complex<float>> spectrum, std::span<float> output) noexcept;

    // Whether this length runs on FFTW's real transform directly (lengths
    // whose real plans FFTW executes without allocating) rather than through
    // the chirp-z path built on power-of-two complex transforms.
    [[nodiscard]] bool uses_direct_plan() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process's measured plans so far: made from wisdom (this run's or the
// wisdom file's) or measured anew.
struct FftPlanningCounts {
    std::size_t from_wisdom = 0;
    std::size_t measured = 0;
};
[[nodiscard]] FftPlanningCounts fft_planning_counts();

}  // namespace hushkeel

// The gate's supporting spectral operations: band isolation, band level,
// normalised band spectrum, spectral flux, roughness and strongest
// frequency. Each works in buffers its caller sized beforehand, so the
// gate runs them on the audio thread without allocating.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "block.h"
#include "fft.h"

namespace hushkeel {

// True when `freq_hz` lies in [low_hz, high_hz]; every band includes both ends.
[[nodiscard]] inline bool in_band(double freq_hz, double low_hz, double high_hz) noexcept {
    return freq_hz >= low_hz && freq_hz <= high_hz;
}

// The bins k of an n-point transform (bins = n/2 + 1) whose frequency
// k * sample_rate / n lies in [low_hz, high_hz]: first..last-1, empty when first == last.
struct BinRange {
    std::size_t first = 0;
    std::size_t last = 0;
    [[nodiscard]] bool empty() const noexcept { return first >= last; }
};
[[nodiscard]] BinRange bins_in_band(std::size_t n, std::size_t bins, double sample_rate, double low_hz,
                                    double high_hz) noexcept;

// |z| without hypot's overflow care, which spectra of bounded samples do not need.
[[nodiscard]] inline float fast_magnitude(std::complex<float> z) noexcept { return std::sqrt(std::norm(z)); }

// 20*log10(max(m, 1e-8)) in single precision, for whole spectra.
[[nodiscard]] inline float fast_magnitude_db(float magnitude) noexcept {
    return 20.0F * std::log10(std::max(magnitude, 1e-8F));
}

// Frame by frame, the mean of a block's channels; `mono` holds at least
// block.frames and does not overlap the block.
void mono_mixdown(ConstBlockView block, std::span<float> mono) noexcept;

// Brick-wall isolation of the fft.size() samples held in fft.real(), in
// place: the unwindowed transform of the whole stretch keeps only the bins
// within centre +- max(20, width/2) Hz (both ends, DC and the top bin
// included when they fall inside). Fewer than 2 samples, or no bin in the
// band, leave zeros.
void band_isolate(RealFft& fft, double sample_rate, double centre_hz, double width_hz) noexcept;

// RMS level of a sum of squares over `count` samples: gain_to_db(sqrt(mean + 1e-12)),
// -120 dB when there are no samples.
[[nodiscard]] double mean_square_db(double sum_squares, std::size_t count) noexcept;
[[nodiscard]] double band_db(std::span<const float> isolated) noexcept;

// The magnitudes of `spectrum` between low_hz and high_hz, scaled to sum 1
// (sum + 1e-8), written to `out` (at least max(1, spectrum.size()) long).
// Returns how many values were written: a single 0 when no bin lies in the band.
std::size_t normalized_band_spectrum(std::span<const float> spectrum, std::span<const double> freqs_hz,
                                     double low_hz, double high_hz, std::span<float> out) noexcept;

// Spectral flux of successive presence spectra: the RMS of the bin-wise
// rises since the previous spectrum. Storage grows only when a longer
// spectrum than ever before arrives.
class SpectralFlux {
public:
    explicit SpectralFlux(std::size_t capacity = 0) { reserve(capacity); }
    // Room for spectra of up to `capacity` bins.
    void reserve(std::size_t capacity) { previous_.reserve(capacity); }
    // Returns the flux of `current` against the stored spectrum (0 when none
    // is stored or its length differs) and stores `current` in its place.
    double update(std::span<const float> current);

private:
    std::vector<float> previous_;
    bool has_previous_ = false;
};

// Roughness of a mono history: the share of the scream band envelope's
// modulation spectrum that lies at 30 to 150 Hz. `fft` and `window` have the
// history's length and `envelope` at least that length. 0 for fewer than
// 256 samples, a flat envelope or no modulation bin in range.
[[nodiscard]] double roughness_ratio(std::span<const float> history, double sample_rate, RealFft& fft,
                                     std::span<const float> window, std::span<float> envelope) noexcept;

struct FrequencyLevel {
    double freq_hz = 0.0;
    double db = -120.0;
};

// The strongest bin between low_hz and high_hz of the Hann-windowed samples,
// in dB with window-sum scaling; the lowest frequency wins a tie. `fft` and
// `window` have the samples' length. (0 Hz, -120 dB) for fewer than 2
// samples or no bin in the band.
[[nodiscard]] FrequencyLevel strongest_frequency(std::span<const float> samples, double sample_rate, double low_hz,
                                                 double high_hz, std::span<const float> window, RealFft& fft) noexcept;

}  // namespace hushkeel

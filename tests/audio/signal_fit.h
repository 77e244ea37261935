// Comparing a signal with a resampled copy of it: where the copy lies
// (fitted by cross-correlation), and the two band by band.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "dsp/fft.h"

namespace hushkeel::testing {

// The first sample louder than `level`, if any.
inline std::optional<std::size_t> onset(const std::vector<float>& x, float level) {
    const auto found = std::find_if(x.begin(), x.end(), [level](float s) { return std::abs(s) > level; });
    if (found == x.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - x.begin());
}

// Where `a[from, from + length)` best matches `b`, as a fractional position
// in `b`, searched within [guess - span, guess + span]: the normalised
// cross-correlation's peak, refined by a parabola through its neighbours.
inline std::optional<double> matching_position(const std::vector<float>& a, std::size_t from, std::size_t length,
                                               const std::vector<float>& b, long guess, long span) {
    const auto score = [&](long at) {
        double dot = 0.0;
        double energy = 0.0;
        for (std::size_t k = 0; k < length; ++k) {
            const double y = b[static_cast<std::size_t>(at) + k];
            dot += static_cast<double>(a[from + k]) * y;
            energy += y * y;
        }
        return energy > 0.0 ? dot / std::sqrt(energy) : 0.0;
    };
    const long first = std::max(0L, guess - span);
    const long last = std::min(static_cast<long>(b.size()) - static_cast<long>(length) - 1, guess + span);
    if (from + length > a.size() || last <= first) {
        return std::nullopt;
    }
    long best = first;
    double best_score = score(first);
    for (long at = first + 1; at <= last; ++at) {
        if (const double s = score(at); s > best_score) {
            best = at;
            best_score = s;
        }
    }
    if (best == first || best == last) {
        return static_cast<double>(best);
    }
    const double left = score(best - 1);
    const double right = score(best + 1);
    const double curve = left - 2.0 * best_score + right;
    return static_cast<double>(best) + (curve < 0.0 ? 0.5 * (left - right) / curve : 0.0);
}

// One window of a signal against the same window of a delayed copy, band
// by band (octaves from 125 Hz to 16 kHz, Hann-weighted): the level of each
// in dB, and their coherence, with the copy's fractional delay taken out (1
// for the same waveform, near 0 for unrelated ones).
inline constexpr std::array<double, 8> OCTAVE_EDGES_HZ{125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0};
inline constexpr std::size_t OCTAVE_BANDS = OCTAVE_EDGES_HZ.size() - 1;

struct BandComparison {
    std::array<double, OCTAVE_BANDS> level_db{};
    std::array<double, OCTAVE_BANDS> copy_level_db{};
    std::array<double, OCTAVE_BANDS> coherence{};
};

class BandComparer {
public:
    BandComparer(std::size_t window, double sample_rate)
        : original_(window), copy_(window), sample_rate_(sample_rate) {}

    // `x[from, ...)` against `y` from `position` (fractional) on; nullopt
    // where a window does not fit.
    std::optional<BandComparison> operator()(const std::vector<float>& x, std::size_t from,
                                             const std::vector<float>& y, double position) {
        const std::size_t n = original_.size();
        const auto at = static_cast<std::size_t>(std::max(0L, std::lround(position)));
        if (from + n > x.size() || at + n > y.size()) {
            return std::nullopt;
        }
        const double delay = position - static_cast<double>(at);
        fill(original_, x, from);
        fill(copy_, y, at);
        const std::span<std::complex<float>> a = original_.complex();
        const std::span<std::complex<float>> b = copy_.complex();
        BandComparison result;
        for (std::size_t band = 0; band < OCTAVE_BANDS; ++band) {
            double a_energy = 0.0;
            double b_energy = 0.0;
            std::complex<double> cross{};
            for (std::size_t bin = 0; bin < a.size(); ++bin) {
                const double hz = static_cast<double>(bin) * sample_rate_ / static_cast<double>(n);
                if (hz < OCTAVE_EDGES_HZ[band] || hz >= OCTAVE_EDGES_HZ[band + 1]) {
                    continue;
                }
                const std::complex<double> u(a[bin]);
                const std::complex<double> v(b[bin]);
                const double turn = -2.0 * std::numbers::pi * static_cast<double>(bin) * delay / static_cast<double>(n);
                cross += u * std::conj(v) * std::polar(1.0, turn);
                a_energy += std::norm(u);
                b_energy += std::norm(v);
            }
            result.level_db[band] = 10.0 * std::log10(std::max(a_energy, 1e-20));
            result.copy_level_db[band] = 10.0 * std::log10(std::max(b_energy, 1e-20));
            result.coherence[band] = a_energy > 0.0 && b_energy > 0.0 ? std::abs(cross) / std::sqrt(a_energy * b_energy) : 0.0;
        }
        return result;
    }

private:
    static void fill(RealFft& fft, const std::vector<float>& x, std::size_t from) {
        const std::size_t n = fft.size();
        const std::span<float> real = fft.real();
        for (std::size_t k = 0; k < n; ++k) {
            const double hann =
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n - 1));
            real[k] = static_cast<float>(hann * x[from + k]);
        }
        fft.forward();
    }

    RealFft original_;
    RealFft copy_;
    double sample_rate_;
};

}  // namespace hushkeel::testing

#include "gate_features.h"

#include "gate.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "constants.h"
#include "levels.h"

namespace hushkeel {

namespace {
constexpr double MIN_ISOLATION_HALF_WIDTH_HZ = 20.0;
constexpr double NORMALIZE_EPSILON = 1e-8;
constexpr double LEVEL_EPSILON = 1e-12;
constexpr std::size_t MIN_ROUGHNESS_SAMPLES = 256;
// Envelope modulation in this range makes a sound rough (beating, rasp).
constexpr double ROUGHNESS_LOW_HZ = 30.0;
constexpr double ROUGHNESS_HIGH_HZ = 150.0;
}  // namespace

void mono_mixdown(ConstBlockView block, std::span<float> mono) noexcept {
    const auto channels = static_cast<std::size_t>(block.channels);
    if (channels == 1) {
        std::copy_n(block.data, block.frames, mono.begin());
        return;
    }
    for (std::size_t i = 0; i < block.frames; ++i) {
        const float* frame = block.data + i * channels;
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += frame[c];
        }
        mono[i] = static_cast<float>(sum / static_cast<double>(channels));
    }
}

void band_isolate(RealFft& fft, double sample_rate, double centre_hz, double width_hz) noexcept {
    const std::size_t n = fft.size();
    const std::span<float> samples = fft.real();
    if (n < 2) {
        std::fill(samples.begin(), samples.end(), 0.0F);
        return;
    }
    const double half = std::max(MIN_ISOLATION_HALF_WIDTH_HZ, width_hz / 2.0);
    const double low = centre_hz - half;
    const double high = centre_hz + half;
    const std::size_t bins = fft.bins();
    bool any = false;
    for (std::size_t k = 0; k < bins && !any; ++k) {
        any = in_band(bin_frequency_hz(k, n, sample_rate), low, high);
    }
    if (!any) {
        std::fill(samples.begin(), samples.end(), 0.0F);
        return;
    }
    fft.forward();
    const std::span<std::complex<float>> spectrum = fft.complex();
    for (std::size_t k = 0; k < bins; ++k) {
        if (!in_band(bin_frequency_hz(k, n, sample_rate), low, high)) {
            spectrum[k] = {};
        }
    }
    fft.inverse();
}

double mean_square_db(double sum_squares, std::size_t count) noexcept {
    if (count == 0) {
        return SILENCE_DB;
    }
    return gain_to_db(std::sqrt(sum_squares / static_cast<double>(count) + LEVEL_EPSILON));
}

double band_db(std::span<const float> isolated) noexcept {
    double sum = 0.0;
    for (const float x : isolated) {
        sum += static_cast<double>(x) * x;
    }
    return mean_square_db(sum, isolated.size());
}

std::size_t normalized_band_spectrum(std::span<const float> spectrum, std::span<const double> freqs_hz,
                                     double low_hz, double high_hz, std::span<float> out) noexcept {
    std::size_t count = 0;
    double sum = 0.0;
    const std::size_t n = std::min(spectrum.size(), freqs_hz.size());
    for (std::size_t k = 0; k < n; ++k) {
        if (in_band(freqs_hz[k], low_hz, high_hz)) {
            out[count++] = spectrum[k];
            sum += spectrum[k];
        }
    }
    if (count == 0) {
        out[0] = 0.0F;
        return 1;
    }
    const double divisor = sum + NORMALIZE_EPSILON;
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(out[i] / divisor);
    }
    return count;
}

double SpectralFlux::update(std::span<const float> current) {
    double flux = 0.0;
    if (has_previous_ && previous_.size() == current.size() && !current.empty()) {
        double sum = 0.0;
        for (std::size_t k = 0; k < current.size(); ++k) {
            const double rise = std::max(0.0, static_cast<double>(current[k]) - previous_[k]);
            sum += rise * rise;
        }
        flux = std::sqrt(sum / static_cast<double>(current.size()));
    }
    previous_.assign(current.begin(), current.end());
    has_previous_ = true;
    return flux;
}

double roughness_ratio(std::span<const float> history, double sample_rate, RealFft& fft,
                       std::span<const float> window, std::span<float> envelope) noexcept {
    const std::size_t n = history.size();
    if (n < MIN_ROUGHNESS_SAMPLES) {
        return 0.0;
    }
    std::copy(history.begin(), history.end(), fft.real().begin());
    band_isolate(fft, sample_rate, (SCREAM_BAND_LOW_HZ + SCREAM_BAND_HIGH_HZ) / 2.0,
                 SCREAM_BAND_HIGH_HZ - SCREAM_BAND_LOW_HZ);
    const std::span<const float> isolated = fft.real();
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        envelope[i] = std::abs(isolated[i]);
        mean += envelope[i];
    }
    mean /= static_cast<double>(n);
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        envelope[i] = static_cast<float>(envelope[i] - mean);
        largest = std::max(largest, static_cast<double>(std::abs(envelope[i])));
    }
    if (largest <= NORMALIZE_EPSILON) {
        return 0.0;
    }
    const std::span<float> real = fft.real();
    for (std::size_t i = 0; i < n; ++i) {
        real[i] = envelope[i] * window[i];
    }
    fft.forward();
    const std::span<const std::complex<float>> spectrum = fft.complex();
    double total = 0.0;
    double modulation = 0.0;
    bool any = false;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double magnitude = std::abs(spectrum[k]);
        total += magnitude;
        if (in_band(bin_frequency_hz(k, n, sample_rate), ROUGHNESS_LOW_HZ, ROUGHNESS_HIGH_HZ)) {
            modulation += magnitude;
            any = true;
        }
    }
    return any ? modulation / (total + NORMALIZE_EPSILON) : 0.0;
}

FrequencyLevel strongest_frequency(std::span<const float> samples, double sample_rate, double low_hz,
                                   double high_hz, std::span<const float> window, RealFft& fft) noexcept {
    const std::size_t n = samples.size();
    if (n < 2) {
        return {};
    }
    const std::span<float> real = fft.real();
    for (std::size_t i = 0; i < n; ++i) {
        real[i] = samples[i] * window[i];
    }
    fft.forward();
    const double scale = window_sum_scale(window);
    const std::span<const std::complex<float>> spectrum = fft.complex();
    FrequencyLevel best;
    bool any = false;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double freq = bin_frequency_hz(k, n, sample_rate);
        if (!in_band(freq, low_hz, high_hz)) {
            continue;
        }
        const double db = magnitude_to_db(std::abs(spectrum[k]) / scale);
        if (!any || db > best.db) {
            best = {freq, db};
            any = true;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// The feature stage of the gate's analysis.

void LookAheadHushkeel::push_ring(std::span<const float> mono) noexcept {
    const std::size_t count = std::min(mono.size(), ring_.size());
    std::move(ring_.begin() + static_cast<std::ptrdiff_t>(count), ring_.end(), ring_.begin());
    std::copy(mono.end() - static_cast<std::ptrdiff_t>(count), mono.end(),
              ring_.end() - static_cast<std::ptrdiff_t>(count));
}

void LookAheadHushkeel::compute_features(ConstBlockView input, BlockWorkspace& ws, Features& f,
                                         bool with_display_spectrum) {
    const std::size_t n = input.frames;
    const double rate = settings_.sample_rate;
    f.frames = n;

    const std::span<float> mono(ws.mono.data(), n);
    mono_mixdown(input, mono);
    const AudioLevels levels = audio_db(mono);
    f.rms_db = levels.rms_db;
    f.peak_db = levels.peak_db;

    double abs_sum = 0.0;
    double abs_max = 0.0;
    std::size_t crossings = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = std::abs(mono[i]);
        abs_sum += a;
        abs_max = std::max(abs_max, a);
        // Sign bits, so -0 counts with the negatives and +0 with the positives.
        if (i + 1 < n && std::signbit(mono[i]) != std::signbit(mono[i + 1])) {
            ++crossings;
        }
    }
    f.waveform_density = abs_sum / static_cast<double>(n) / (abs_max + NORMALIZE_EPSILON);
    f.zero_crossing_rate = n > 1 ? static_cast<double>(crossings) / static_cast<double>(n - 1) : 0.0;

    push_ring(mono);

    // Block spectrum and the values read from it.
    const std::span<float> real = ws.fft.real();
    for (std::size_t i = 0; i < n; ++i) {
        real[i] = mono[i] * ws.window[i];
    }
    ws.fft.forward();
    const std::span<const std::complex<float>> spectrum = ws.fft.complex();
    const double half_length = half_length_scale(n);
    double total_power = LEVEL_EPSILON;
    double high_power = 0.0;
    double centroid_sum = 0.0;
    double scream_sum = 0.0;
    std::size_t scream_bins = 0;
    for (std::size_t k = 0; k < ws.bins; ++k) {
        const float magnitude = std::abs(spectrum[k]);
        const double power = static_cast<double>(magnitude) * magnitude;
        const double freq = ws.freqs_hz[k];
        ws.magnitude[k] = magnitude;
        ws.block_db[k] = magnitude_to_db(magnitude / half_length);
        total_power += power;
        centroid_sum += freq * power;
        if (in_band(freq, settings_.high_band_low_hz, settings_.high_band_high_hz)) {
            high_power += power;
        }
        if (in_band(freq, SCREAM_BAND_LOW_HZ, SCREAM_BAND_HIGH_HZ)) {
            const double v = magnitude / half_length;
            scream_sum += v * v;
            ++scream_bins;
        }
    }
    f.high_ratio = high_power / total_power;
    f.centroid_hz = centroid_sum / total_power;
    f.scream_band_db = mean_square_db(scream_sum, scream_bins);
    const std::size_t presence_bins = normalized_band_spectrum(ws.magnitude, ws.freqs_hz, SCREAM_BAND_LOW_HZ,
                                                               SCREAM_BAND_HIGH_HZ, ws.presence);
    f.spectral_flux = flux_.update(std::span<const float>(ws.presence.data(), presence_bins));

    // Hard-kill band over every channel of the whole block.
    const auto channels = static_cast<std::size_t>(input.channels);
    double band_sum = 0.0;
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            real[i] = input.data[i * channels + c];
        }
        band_isolate(ws.fft, rate, (HARD_KILL_LOW_HZ + HARD_KILL_HIGH_HZ) / 2.0, HARD_KILL_HIGH_HZ - HARD_KILL_LOW_HZ);
        for (std::size_t i = 0; i < n; ++i) {
            band_sum += static_cast<double>(real[i]) * real[i];
        }
    }
    f.hard_kill_band_db = mean_square_db(band_sum, n * channels);

    // Display spectrum of the ring; only the target band's levels are needed
    // unless the caller wants the whole spectrum.
    const std::span<float> ring_real = ring_fft_.real();
    for (std::size_t i = 0; i < SPECTRUM_SIZE; ++i) {
        ring_real[i] = ring_[i] * ring_window_[i];
    }
    ring_fft_.forward();
    const std::span<const std::complex<float>> display = ring_fft_.complex();
    const double display_scale = half_length_scale(SPECTRUM_SIZE);
    const double half_width = band_half_width_hz(settings_.target_band_width_hz);
    const double target_low = settings_.target_freq_hz - half_width;
    const double target_high = settings_.target_freq_hz + half_width;
    for (std::size_t k = 0; k < display.size(); ++k) {
        if (with_display_spectrum || in_band(display_freqs_hz_[k], target_low, target_high)) {
            display_db_[k] = magnitude_to_db(std::abs(display[k]) / display_scale);
        }
    }
    f.target_band_db =
        band_level_db(display_freqs_hz_, display_db_, settings_.target_freq_hz, settings_.target_band_width_hz);

    f.roughness = roughness_ratio(ring_, rate, ring_fft_, ring_window_, envelope_);
}

}  // namespace hushkeel

/*
 * Reduces each block of audio to a set of level, spectrum and modulation figures. compute_features
 * mixes the channels to mono and measures the waveform, appends the mono to a ring of recent
 * samples, transforms the block, isolates one band channel by channel, and finishes with two
 * analyses of the ring. The helpers work in place in buffers passed to them, and an FFT's real
 * buffer serves both as input and as the result of band isolation, so values must be read before
 * the next step refills it. The ring and the spectrum kept in flux_ carry over between calls, so
 * blocks have to arrive in time order.
 */
#include "gate_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "constants.h"
#include "gate.h"
#include "hot_loops.h"
#include "levels.h"

namespace hushkeel {

namespace {
// Lower bound on half the isolated width: a requested width of 10 Hz still keeps 20 Hz on each
// side of the centre.
constexpr double MIN_ISOLATION_HALF_WIDTH_HZ = 20.0;
// Keeps sums and peaks of zero from causing a division by zero; roughness_ratio also uses it as
// the deviation below which an envelope counts as flat.
constexpr double NORMALIZE_EPSILON = 1e-8;
// Added to powers, not amplitudes: its square root is 1e-6, so a silent signal reads -120 dB.
constexpr double LEVEL_EPSILON = 1e-12;
constexpr std::size_t MIN_ROUGHNESS_SAMPLES = 256;
// Envelope modulation in this range makes a sound rough (beating, rasp).
constexpr double ROUGHNESS_LOW_HZ = 30.0;
constexpr double ROUGHNESS_HIGH_HZ = 150.0;

// Sums kept in independent lanes, so that the compiler can vectorise them
// without reassociating a single running total.
constexpr std::size_t LANES = 8;

// Nineteen samples, for example, take two rounds of eight lanes, and the last three are added one
// at a time after the lanes are folded together. An empty span gives 0.
float lane_sum(std::span<const float> x) noexcept {
    std::array<float, LANES> lanes{};
    std::size_t i = 0;
    for (; i + LANES <= x.size(); i += LANES) {
        for (std::size_t j = 0; j < LANES; ++j) {
            lanes[j] += x[i + j];
        }
    }
    float sum = 0.0F;
    for (const float lane : lanes) {
        sum += lane;
    }
    for (; i < x.size(); ++i) {
        sum += x[i];
    }
    return sum;
}

// Squares are formed and summed in double, so long blocks of quiet samples keep their precision.
// The order of addition differs from the plain loop in band_db, so the last digits of the two may
// differ.
double lane_sum_squares(std::span<const float> x) noexcept {
    std::array<double, LANES> lanes{};
    std::size_t i = 0;
    for (; i + LANES <= x.size(); i += LANES) {
        for (std::size_t j = 0; j < LANES; ++j) {
            lanes[j] += static_cast<double>(x[i + j]) * x[i + j];
        }
    }
    double sum = 0.0;
    for (const double lane : lanes) {
        sum += lane;
    }
    for (; i < x.size(); ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return sum;
}
}  // namespace

// Samples are interleaved, so frame i starts at i * channels. Stereo has its own loop because a
// fixed stride is easier to vectorise than the general inner loop; 0.5 and -0.25 give 0.125. The
// restrict qualifiers rely on the two buffers not overlapping.
HUSHKEEL_HOT_LOOPS
void mono_mixdown(ConstBlockView block, std::span<float> mono) noexcept {
    const auto channels = static_cast<std::size_t>(block.channels);
    const float* __restrict in = block.data;
    float* __restrict out = mono.data();
    if (channels == 1) {
        std::copy_n(in, block.frames, out);
        return;
    }
    const float scale = 1.0F / static_cast<float>(channels);
    if (channels == 2) {
        for (std::size_t i = 0; i < block.frames; ++i) {
            out[i] = (in[2 * i] + in[2 * i + 1]) * scale;
        }
        return;
    }
    for (std::size_t i = 0; i < block.frames; ++i) {
        float sum = 0.0F;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += in[i * channels + c];
        }
        out[i] = sum * scale;
    }
}

// With n = 1024 at 48000 Hz the bins are 46.875 Hz apart, so for 30 to 150 Hz the estimates are
// ceil(0.64) = 1 and ceil(3.2) = 4. Bin 3 at 140.625 Hz is inside and bin 4 at 187.5 Hz is not, so
// the result is {1, 4}.
BinRange bins_in_band(std::size_t n, std::size_t bins, double sample_rate, double low_hz, double high_hz) noexcept {
    const auto freq = [&](std::size_t k) { return bin_frequency_hz(k, n, sample_rate); };
    // Estimate from the edges, then settle on the exact comparisons every band test makes.
    const auto estimate = [&](double hz) {
        // Clamping happens in double, before the cast, because converting a negative or too large
        // value to size_t is undefined.
        const double k = std::ceil(hz * static_cast<double>(n) / sample_rate);
        return k <= 0.0 ? std::size_t{0} : static_cast<std::size_t>(std::min(k, static_cast<double>(bins)));
    };
    // Written as a negation so that a NaN edge also yields the empty range, as reversed edges do.
    if (!(low_hz <= high_hz)) {
        return {};
    }
    // Rounding in the estimate can land one bin off on either side, so the first loop steps back
    // over bins that still qualify and the second steps forward over those that do not.
    std::size_t first = estimate(low_hz);
    while (first > 0 && freq(first - 1) >= low_hz) {
        --first;
    }
    while (first < bins && freq(first) < low_hz) {
        ++first;
    }
    // Starting no lower than first keeps the range from being reversed. The second loop below is
    // needed even without rounding: when high_hz falls exactly on a bin, ceil returns that bin
    // itself, and last must move one past it to include it.
    std::size_t last = std::max(first, estimate(high_hz));
    while (last > first && freq(last - 1) > high_hz) {
        --last;
    }
    while (last < bins && freq(last) <= high_hz) {
        ++last;
    }
    return {first, last};
}

// The caller fills fft.real() first and finds the isolated signal there afterwards; the spectrum
// buffer is overwritten as well.
void band_isolate(RealFft& fft, double sample_rate, double centre_hz, double width_hz) noexcept {
    const std::size_t n = fft.size();
    const std::span<float> samples = fft.real();
    const double half = std::max(MIN_ISOLATION_HALF_WIDTH_HZ, width_hz / 2.0);
    const BinRange band = bins_in_band(n, fft.bins(), sample_rate, centre_hz - half, centre_hz + half);
    // Decided before any transform, so the empty case costs only a fill.
    if (n < 2 || band.empty()) {
        std::fill(samples.begin(), samples.end(), 0.0F);
        return;
    }
    fft.forward();
    const std::span<std::complex<float>> spectrum = fft.complex();
    std::fill(spectrum.begin(), spectrum.begin() + static_cast<std::ptrdiff_t>(band.first), std::complex<float>{});
    std::fill(spectrum.begin() + static_cast<std::ptrdiff_t>(band.last), spectrum.end(), std::complex<float>{});
    fft.inverse();
}

// The mean is a power, so its root is taken before the amplitude conversion. A count of zero
// returns early because the division would give NaN.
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

// Selected values are packed at the front of out in frequency order, then divided by their sum: 1
// and 3 become about 0.25 and 0.75. This removes loudness, leaving only the shape of the band. If
// all selected values are zero, the epsilon keeps the results at zero.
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

// Only rises count, so energy leaving a bin adds nothing. From {0.2, 0.8} to {0.5, 0.5} the rises
// are 0.3 and 0, giving sqrt(0.09 / 2), about 0.21. The comparison must precede the assign, which
// replaces the stored spectrum even when the lengths differed, so the next call can compare again.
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

// Isolates the scream band, rectifies it to get its envelope, and transforms that envelope to see
// how fast the loudness fluctuates. The contents of both fft and envelope are destroyed.
HUSHKEEL_HOT_LOOPS
double roughness_ratio(std::span<const float> history, double sample_rate, RealFft& fft,
                       std::span<const float> window, std::span<float> envelope) noexcept {
    const std::size_t n = history.size();
    if (n < MIN_ROUGHNESS_SAMPLES) {
        return 0.0;
    }
    // The history is copied because band_isolate works in place and the caller's samples must
    // survive.
    std::copy(history.begin(), history.end(), fft.real().begin());
    band_isolate(fft, sample_rate, (SCREAM_BAND_LOW_HZ + SCREAM_BAND_HIGH_HZ) / 2.0,
                 SCREAM_BAND_HIGH_HZ - SCREAM_BAND_LOW_HZ);
    // Restrict-qualified views of the two distinct buffers let the element loops vectorise.
    float* __restrict samples = fft.real().data();
    float* __restrict env = envelope.data();
    for (std::size_t i = 0; i < n; ++i) {
        env[i] = std::abs(samples[i]);
    }
    // Subtracting the mean removes the envelope's steady part, which would otherwise dominate the
    // total and hide the modulation.
    const float mean = lane_sum(envelope.first(n)) / static_cast<float>(n);
    // Counting rather than taking a maximum keeps the loop vectorisable.
    const auto flat_limit = static_cast<float>(NORMALIZE_EPSILON);
    std::size_t above = 0;
    for (std::size_t i = 0; i < n; ++i) {
        env[i] -= mean;
        above += std::abs(env[i]) > flat_limit ? 1U : 0U;
    }
    // Without this exit, rounding residue in a constant envelope would be divided by a tiny total
    // and could look like modulation.
    if (above == 0) {
        return 0.0;
    }
    const float* __restrict w = window.data();
    // The isolated samples are no longer needed, so the same real buffer takes the windowed
    // envelope for the second transform.
    for (std::size_t i = 0; i < n; ++i) {
        samples[i] = env[i] * w[i];
    }
    fft.forward();
    const std::size_t bins = fft.bins();
    const BinRange band = bins_in_band(n, bins, sample_rate, ROUGHNESS_LOW_HZ, ROUGHNESS_HIGH_HZ);
    if (band.empty()) {
        return 0.0;
    }
    // The envelope is done with; its first bins take the modulation magnitudes.
    const float* __restrict spectrum = reinterpret_cast<const float*>(fft.complex().data());
    // There are n/2 + 1 bins, fewer than n here, so they fit in the envelope buffer. Reading a
    // complex array as alternating real and imaginary floats is layout the C++ standard
    // guarantees.
    for (std::size_t k = 0; k < bins; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        env[k] = std::sqrt(re * re + im * im);
    }
    const std::span<const float> magnitudes = envelope.first(bins);
    const float total = lane_sum(magnitudes);
    const float modulation = lane_sum(magnitudes.subspan(band.first, band.last - band.first));
    // The band is part of the total, so the ratio runs from 0 to about 1 and does not depend on
    // the loudness of the history.
    return modulation / (total + NORMALIZE_EPSILON);
}

// The samples are windowed into fft.real(), so the input stays untouched while the fft's contents
// are lost.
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
        // The flag makes the first bin in the band win whatever its level, so a very quiet band
        // still reports a real frequency instead of the default 0 Hz. The strict comparison keeps
        // the earlier bin on a tie.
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

// Fills f from one block, using ws for block-sized scratch and the members for history. The steps
// share buffers, so their order matters.
HUSHKEEL_HOT_LOOPS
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
    // Mean over peak of the absolute values: near 1 for a square wave, about 0.64 for a sine, and
    // low for isolated clicks. Crossings are divided by n - 1, the number of neighbouring pairs.
    f.waveform_density = abs_sum / static_cast<double>(n) / (abs_max + NORMALIZE_EPSILON);
    f.zero_crossing_rate = n > 1 ? static_cast<double>(crossings) / static_cast<double>(n - 1) : 0.0;

    // Must come before the ring is analysed below, so that the display spectrum, target band and
    // roughness include this block.
    push_ring(mono);

    // Block spectrum and the values read from it.
    const std::span<float> real = ws.fft.real();
    for (std::size_t i = 0; i < n; ++i) {
        real[i] = mono[i] * ws.window[i];
    }
    ws.fft.forward();
    const std::span<const std::complex<float>> spectrum = ws.fft.complex();
    const double half_length = half_length_scale(n);
    // Starting above zero keeps the ratio and the centroid at 0 for a silent block instead of 0 /
    // 0.
    double total_power = LEVEL_EPSILON;
    double high_power = 0.0;
    double centroid_sum = 0.0;
    double scream_sum = 0.0;
    std::size_t scream_bins = 0;
    for (std::size_t k = 0; k < ws.bins; ++k) {
        const float magnitude = fast_magnitude(spectrum[k]);
        const double power = static_cast<double>(magnitude) * magnitude;
        const double freq = ws.freqs_hz[k];
        ws.magnitude[k] = magnitude;
        // Scaling by half the length is needed only for absolute levels; the ratio, centroid and
        // presence values use raw magnitudes, since a common factor cancels there.
        ws.block_db[k] = fast_magnitude_db(static_cast<float>(magnitude / half_length));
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
    // Averages over the bins in the band, so this level is per bin and does not grow with the
    // band's width.
    f.scream_band_db = mean_square_db(scream_sum, scream_bins);
    const std::size_t presence_bins = normalized_band_spectrum(ws.magnitude, ws.freqs_hz, SCREAM_BAND_LOW_HZ,
                                                               SCREAM_BAND_HIGH_HZ, ws.presence);
    f.spectral_flux = flux_.update(std::span<const float>(ws.presence.data(), presence_bins));

    // Hard-kill band over every channel of the whole block.
    const auto channels = static_cast<std::size_t>(input.channels);
    // Channels are isolated separately because opposite-phase content would cancel in the mono
    // mix. Each pass refills the real buffer that band_isolate overwrote, and its energy is added
    // before the next channel replaces it.
    double band_sum = 0.0;
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            real[i] = input.data[i * channels + c];
        }
        band_isolate(ws.fft, rate, (HARD_KILL_LOW_HZ + HARD_KILL_HIGH_HZ) / 2.0, HARD_KILL_HIGH_HZ - HARD_KILL_LOW_HZ);
        band_sum += lane_sum_squares(real.first(n));
    }
    // Dividing by frames times channels averages the power across channels: a band present in only
    // one of two channels reads about 3 dB lower than in both.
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
    // The target band's level is the RMS of its bins' floored linear
    // magnitudes; the dB spectrum is only needed for a displayed meter.
    const double half_width = band_half_width_hz(settings_.target_band_width_hz);
    const BinRange target = bins_in_band(SPECTRUM_SIZE, display.size(), rate, settings_.target_freq_hz - half_width,
                                         settings_.target_freq_hz + half_width);
    double target_power = 0.0;
    for (std::size_t k = target.first; k < target.last; ++k) {
        // Each bin is floored before squaring, matching what averaging an already floored dB
        // spectrum would give.
        const double linear = std::max(fast_magnitude(display[k]) / display_scale, MAGNITUDE_FLOOR);
        target_power += linear * linear;
    }
    f.target_band_db = target.empty() ? SILENCE_DB
                                      : gain_to_db(std::sqrt(target_power / static_cast<double>(target.last - target.first)));
    // When the spectrum is not requested, display_db_ keeps its values from an earlier call.
    if (with_display_spectrum) {
        for (std::size_t k = 0; k < display.size(); ++k) {
            display_db_[k] = fast_magnitude_db(static_cast<float>(fast_magnitude(display[k]) / display_scale));
        }
    }

    // Runs last because it reuses ring_fft_, which overwrites the display spectrum read above.
    f.roughness = roughness_ratio(ring_, rate, ring_fft_, ring_window_, envelope_);
}

}  // namespace hushkeel

/*
 * Mixes a block to mono, takes its levels, then windows and transforms it into a spectrum in
 * decibels. The mono buffer, window and FFT must share one length, so a block of another length
 * rebuilds them through prepare before anything is measured.
 */
#include "audio/fallback_meter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp/constants.h"
#include "dsp/levels.h"

namespace hushkeel {

FallbackMeter::FallbackMeter(std::size_t frames) : fft_(std::max<std::size_t>(frames, 1)) { prepare(frames); }

void FallbackMeter::prepare(std::size_t frames) {
    mono_.assign(frames, 0.0F);
    window_ = hann_window(frames);
    window_scale_ = window_sum_scale(window_);
    // An empty block keeps the old FFT, as measure returns before using it.
    if (frames > 0 && fft_.size() != frames) {
        fft_ = RealFft(frames);
    }
}

void FallbackMeter::measure(ConstBlockView input, double sample_rate, GateMeter& meter) {
    if (input.frames != mono_.size()) {
        prepare(input.frames);
    }
    // The spectrum is moved out and back so that resetting the other fields does not discard its
    // storage.
    MeterSpectrum spectrum = std::move(meter.spectrum);
    meter = GateMeter{};
    meter.spectrum = std::move(spectrum);
    meter.spectrum.clear();

    for (std::size_t frame = 0; frame < input.frames; ++frame) {
        float sum = 0.0F;
        for (int channel = 0; channel < input.channels; ++channel) {
            sum += input.at(frame, channel);
        }
        // The mean of the channels, so opposite signals cancel: 0.5 and -0.5 give 0.
        mono_[frame] = sum / static_cast<float>(input.channels);
    }
    const AudioLevels levels = audio_db(mono_);
    meter.rms_db = levels.rms_db;
    meter.peak_db = levels.peak_db;
    meter.output_rms_db = levels.rms_db;
    meter.output_peak_db = levels.peak_db;
    if (input.frames == 0) {
        return;
    }

    std::span<float> real = fft_.real();
    std::transform(mono_.begin(), mono_.end(), window_.begin(), real.begin(), std::multiplies<>());
    fft_.forward();
    const std::size_t bins = fft_.bins();
    meter.spectrum.assign(bins);
    std::span<double> freqs = meter.spectrum.freqs_hz();
    std::span<double> db = meter.spectrum.db();
    for (std::size_t k = 0; k < bins; ++k) {
        freqs[k] = bin_frequency_hz(k, input.frames, sample_rate);
        const double magnitude = std::abs(fft_.complex()[k]) / window_scale_;
        // The floor keeps a bin of zero magnitude from reading below SILENCE_DB.
        db[k] = std::max(magnitude_to_db(magnitude), SILENCE_DB);
    }
}

}  // namespace hushkeel

// The meters' one path from the audio thread to the window: a bounded
// single-producer single-consumer queue whose slots keep room for a spectrum,
// so that offering a meter copies into storage that already exists.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "audio/spsc_ring.h"
#include "dsp/meter.h"

namespace hushkeel {

class MeterQueue {
public:
    // Spectrum room each slot gets up front: the bins of a 2048-frame block.
    static constexpr std::size_t DEFAULT_SPECTRUM_BINS = 1025;

    explicit MeterQueue(std::size_t capacity = 12) : ring_(capacity) { reserve_spectrum(DEFAULT_SPECTRUM_BINS); }

    [[nodiscard]] std::size_t capacity() const noexcept { return ring_.capacity(); }

    // Gives every slot room for spectra of `bins` bins. Call only while no
    // producer runs (the engine does it before its stream starts).
    void reserve_spectrum(std::size_t bins) {
        for (GateMeter& slot : ring_.storage()) {
            slot.spectrum.reserve(bins);
        }
        spectrum_bins_ = std::max(spectrum_bins_, bins);
    }

    // Audio thread. False, dropping the meter, when every slot is taken, or
    // when its spectrum would not fit the slot without allocating.
    bool try_push(const GateMeter& meter) noexcept {
        return meter.spectrum.size() <= spectrum_bins_ && ring_.try_push(meter);
    }

    // Window thread; never waits. False when nothing is queued.
    bool try_pop(GateMeter& out) { return ring_.try_pop(out); }

    // Window thread: takes every queued meter, leaves the newest in `out`
    // (untouched when none was queued) and returns how many were taken.
    std::size_t drain_newest(GateMeter& out) { return ring_.drain_newest(out); }
    // The same, showing every meter taken to `visit(const GateMeter&)` first, oldest first.
    template <class Visit>
    std::size_t drain_newest(GateMeter& out, Visit&& visit) {
        return ring_.drain_newest(out, std::forward<Visit>(visit));
    }

    // Window thread: discards every queued meter.
    void clear() noexcept { ring_.clear(); }

private:
    SpscRing<GateMeter> ring_;
    // Spectrum room every slot has; a slot never holds a longer spectrum.
    std::size_t spectrum_bins_ = 0;
};

}  // namespace hushkeel

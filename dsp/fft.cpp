#include "fft.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

#include "fft_wisdom.h"

namespace hushkeel {

namespace {

// FFTW's planner and plan destruction are not thread-safe; execution is.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::size_t largest_prime_factor(std::size_t n) {
    std::size_t largest = 1;
    for (std::size_t p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    return std::max(largest, n);
}

// FFTW executes real plans of even lengths built from factors up to 13 (its
// hard-coded kernels) and power-of-two complex plans without allocating; odd
// lengths and larger prime factors go through buffered or Rader solvers that
// allocate on every execute.
constexpr std::size_t LARGEST_DIRECT_FACTOR = 13;

bool direct_plan_allocates_nothing(std::size_t n) {
    return n == 1 || (n % 2 == 0 && largest_prime_factor(n) <= LARGEST_DIRECT_FACTOR);
}

// Measuring pays off for the power-of-two lengths the program uses most and
// takes milliseconds there; other lengths are planned by estimate.
unsigned planner_flags(std::size_t n) {
    return std::has_single_bit(n) && n <= 8192 ? FFTW_MEASURE : FFTW_ESTIMATE;
}

// The process's wisdom, guarded by the planner mutex: the wisdom file is
// imported before the first plan, so measured plans of lengths planned on an
// earlier run come from it.
struct Wisdom {
    bool imported = false;
    std::optional<std::filesystem::path> file;
    FftPlanningCounts counts;
};

Wisdom& wisdom() {
    static Wisdom state;
    return state;
}

// With the planner mutex held. Without a usable file the process plans as if
// there were none.
void import_wisdom_once() noexcept {
    Wisdom& state = wisdom();
    if (state.imported) {
        return;
    }
    state.imported = true;
    try {
        state.file = fft_wisdom_file();
        if (state.file) {
            if (const auto text = read_fft_wisdom(*state.file)) {
                // FFTW keeps its wisdom as it was when the text does not parse.
                fftwf_import_wisdom_from_string(text->c_str());
            }
        }
    } catch (...) {
        state.file.reset();
    }
}

struct FreeDeleter {
    void operator()(char* p) const noexcept { std::free(p); }
};

// Saves the process's wisdom, merged with what other programs saved since it
// was imported. A file that cannot be read or written is left as it is.
void save_wisdom() noexcept {
    try {
        std::optional<std::filesystem::path> file;
        {
            const std::lock_guard lock(planner_mutex());
            file = wisdom().file;
        }
        if (!file) {
            return;
        }
        const auto stored = read_fft_wisdom(*file);
        std::string text;
        {
            const std::lock_guard lock(planner_mutex());
            if (stored) {
                fftwf_import_wisdom_from_string(stored->c_str());
            }
            const std::unique_ptr<char, FreeDeleter> exported(fftwf_export_wisdom_to_string());
            if (!exported) {
                return;
            }
            text = exported.get();
        }
        write_fft_wisdom(*file, text);
    } catch (...) {
        // A cache that cannot be kept only costs the next start its planning time.
    }
}

template <class T>
struct FftwDeleter {
    void operator()(T* p) const noexcept { fftwf_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T[], FftwDeleter<T>>;

template <class T>
FftwBuffer<T> fftw_alloc(std::size_t count) {
    void* p = fftwf_malloc(std::max<std::size_t>(1, count) * sizeof(T));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    std::fill_n(static_cast<T*>(p), std::max<std::size_t>(1, count), T{});
    return FftwBuffer<T>(static_cast<T*>(p));
}

struct PlanDeleter {
    void operator()(fftwf_plan_s* plan) const noexcept {
        const std::lock_guard lock(planner_mutex());
        fftwf_destroy_plan(plan);
    }
};
using Plan = std::unique_ptr<fftwf_plan_s, PlanDeleter>;

Plan checked(fftwf_plan plan) {
    if (plan == nullptr) {
        throw std::runtime_error("FFTW could not plan a transform");
    }
    return Plan(plan);
}

// With the planner mutex held: `make(flags)` plans one transform. A measured
// plan comes from wisdom when there is some for it; otherwise it is measured
// and `measured` is set, so that the new wisdom gets saved.
template <class MakePlan>
Plan plan_with_wisdom(MakePlan make, unsigned flags, bool& measured) {
    if ((flags & FFTW_ESTIMATE) == 0) {
        FftPlanningCounts& counts = wisdom().counts;
        if (fftwf_plan plan = make(flags | FFTW_WISDOM_ONLY)) {
            ++counts.from_wisdom;
            return Plan(plan);
        }
        ++counts.measured;
        measured = true;
    }
    return checked(make(flags));
}

fftwf_complex* as_fftw(std::complex<float>* p) { return reinterpret_cast<fftwf_complex*>(p); }

}  // namespace

struct RealFft::Impl {
    std::size_t n;
    std::size_t bins;
    float inverse_scale;
    FftwBuffer<float> real;
    FftwBuffer<std::complex<float>> spectrum;

    // Direct path.
    Plan forward_plan;
    Plan inverse_plan;

    // Chirp-z path: an n-point DFT as a circular convolution of length m
    // (a power of two >= 2n - 1) with the chirp w[j] = exp(i*pi*j^2/n).
    std::size_t m = 0;
    FftwBuffer<std::complex<float>> chirp;           // w[j], j < n
    FftwBuffer<std::complex<float>> chirp_spectrum;  // FFT of w over -(n-1)..(n-1), scaled by 1/m
    FftwBuffer<std::complex<float>> work;
    FftwBuffer<std::complex<float>> scratch;  // out of place: FFTW's in-place complex plans allocate
    Plan work_forward;
    Plan work_inverse;

    // Whether a plan had to be measured: there is new wisdom to save.
    bool measured = false;

    explicit Impl(std::size_t size)
        : n(size),
          bins(size / 2 + 1),
          inverse_scale(1.0F / static_cast<float>(size)),
          real(fftw_alloc<float>(size)),
          spectrum(fftw_alloc<std::complex<float>>(size / 2 + 1)) {
        const std::lock_guard lock(planner_mutex());
        import_wisdom_once();
        const int len = static_cast<int>(n);
        if (direct_plan_allocates_nothing(n)) {
            const unsigned flags = planner_flags(n);
            forward_plan = plan_with_wisdom(
                [&](unsigned f) { return fftwf_plan_dft_r2c_1d(len, real.get(), as_fftw(spectrum.get()), f); }, flags,
                measured);
            inverse_plan = plan_with_wisdom(
                [&](unsigned f) { return fftwf_plan_dft_c2r_1d(len, as_fftw(spectrum.get()), real.get(), f); },
                flags | FFTW_DESTROY_INPUT, measured);
            return;
        }
        m = std::bit_ceil(2 * n - 1);
        chirp = fftw_alloc<std::complex<float>>(n);
        chirp_spectrum = fftw_alloc<std::complex<float>>(m);
        work = fftw_alloc<std::complex<float>>(m);
        scratch = fftw_alloc<std::complex<float>>(m);
        const unsigned flags = planner_flags(m);
        const int work_len = static_cast<int>(m);
        work_forward = plan_with_wisdom(
            [&](unsigned f) {
                return fftwf_plan_dft_1d(work_len, as_fftw(work.get()), as_fftw(scratch.get()), FFTW_FORWARD, f);
            },
            flags, measured);
        work_inverse = plan_with_wisdom(
            [&](unsigned f) {
                return fftwf_plan_dft_1d(work_len, as_fftw(scratch.get()), as_fftw(work.get()), FFTW_BACKWARD, f);
            },
            flags, measured);
        // j^2 mod 2n keeps the chirp's phase exact for long transforms.
        const std::size_t period = 2 * n;
        std::fill_n(work.get(), m, std::complex<float>{});
        for (std::size_t j = 0; j < n; ++j) {
            const double phase = std::numbers::pi * static_cast<double>((j * j) % period) / static_cast<double>(n);
            chirp[j] = std::complex<float>(static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase)));
            work[j] = chirp[j];
            if (j > 0) {
                work[m - j] = chirp[j];
            }
        }
        fftwf_execute(work_forward.get());
        const float scale = 1.0F / static_cast<float>(m);
        for (std::size_t k = 0; k < m; ++k) {
            chirp_spectrum[k] = scratch[k] * scale;
        }
    }

    // work[0..n) holds x; leaves DFT(x) in work[0..n).
    void chirp_dft() noexcept {
        std::complex<float>* w = work.get();
        for (std::size_t j = 0; j < n; ++j) {
            w[j] *= std::conj(chirp[j]);
        }
        std::fill(w + n, w + m, std::complex<float>{});
        fftwf_execute(work_forward.get());
        std::complex<float>* s = scratch.get();
        for (std::size_t k = 0; k < m; ++k) {
            s[k] *= chirp_spectrum[k];
        }
        fftwf_execute(work_inverse.get());
        for (std::size_t k = 0; k < n; ++k) {
            w[k] *= std::conj(chirp[k]);
        }
    }

    void forward() noexcept {
        if (forward_plan) {
            fftwf_execute(forward_plan.get());
            return;
        }
        for (std::size_t j = 0; j < n; ++j) {
            work[j] = {real[j], 0.0F};
        }
        chirp_dft();
        std::copy_n(work.get(), bins, spectrum.get());
    }

    void inverse(bool scaled) noexcept {
        if (inverse_plan) {
            fftwf_execute(inverse_plan.get());
        } else {
            // x = conj(DFT(conj(X))) over the Hermitian extension of X; the
            // imaginary parts of the DC and Nyquist bins are ignored, as a
            // real inverse transform does.
            work[0] = {spectrum[0].real(), 0.0F};
            for (std::size_t k = 1; k < bins; ++k) {
                work[k] = std::conj(spectrum[k]);
            }
            if (n % 2 == 0) {
                work[n / 2] = {spectrum[n / 2].real(), 0.0F};
            }
            for (std::size_t k = bins; k < n; ++k) {
                work[k] = spectrum[n - k];
            }
            chirp_dft();
            for (std::size_t j = 0; j < n; ++j) {
                real[j] = work[j].real();
            }
        }
        if (scaled) {
            for (std::size_t j = 0; j < n; ++j) {
                real[j] *= inverse_scale;
            }
        }
    }
};

RealFft::RealFft(std::size_t size) {
    if (size == 0) {
        throw std::invalid_argument("FFT length must be at least 1");
    }
    impl_ = std::make_unique<Impl>(size);
    if (impl_->measured) {
        save_wisdom();
    }
}

RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

std::size_t RealFft::size() const noexcept { return impl_->n; }
std::size_t RealFft::bins() const noexcept { return impl_->bins; }
std::span<float> RealFft::real() noexcept { return {impl_->real.get(), impl_->n}; }
std::span<std::complex<float>> RealFft::complex() noexcept { return {impl_->spectrum.get(), impl_->bins}; }
void RealFft::forward() noexcept { impl_->forward(); }
void RealFft::inverse() noexcept { impl_->inverse(true); }
void RealFft::inverse_unscaled() noexcept { impl_->inverse(false); }
bool RealFft::uses_direct_plan() const noexcept { return static_cast<bool>(impl_->forward_plan); }

FftPlanningCounts fft_planning_counts() {
    const std::lock_guard lock(planner_mutex());
    return wisdom().counts;
}

void RealFft::forward(std::span<const float> input, std::span<std::complex<float>> spectrum) noexcept {
    std::copy_n(input.begin(), std::min(input.size(), impl_->n), impl_->real.get());
    impl_->forward();
    std::copy_n(impl_->spectrum.get(), std::min(spectrum.size(), impl_->bins), spectrum.begin());
}

void RealFft::inverse(std::span<const std::complex<float>> spectrum, std::span<float> output) noexcept {
    std::copy_n(spectrum.begin(), std::min(spectrum.size(), impl_->bins), impl_->spectrum.get());
    impl_->inverse(true);
    std::copy_n(impl_->real.get(), std::min(output.size(), impl_->n), output.begin());
}

}  // namespace hushkeel

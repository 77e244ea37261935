/*
 * Compares RealFft with a directly summed double-precision DFT, then checks that the inverse
 * restores the input, over a list of awkward and ordinary lengths. Both transforms run inside an
 * allocation scope, and a separate test proves that the counter sees allocations, without which a
 * count of zero would mean nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
    std::vector<float> x(n);
    for (float& v : x) {
        v = dist(rng);
    }
    return x;
}

// Reference DFT in double precision.
std::vector<std::complex<double>> dft(const std::vector<float>& x) {
    // Real input has a mirrored spectrum, so n / 2 + 1 bins describe it: 3 for n = 5, 1 for n = 1.
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k < out.size(); ++k) {
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing k * j modulo n keeps the angle within one turn, where it loses no
            // precision: for n = 4, k = j = 3 the product 9 becomes 1, a quarter turn.
            const double phase = -2.0 * std::numbers::pi * static_cast<double>((k * j) % n) / static_cast<double>(n);
            out[k] += static_cast<double>(x[j]) * std::polar(1.0, phase);
        }
    }
    return out;
}

class RealFftLengths : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealFftLengths, ForwardMatchesTheDftAndInverseRoundTripsWithoutAllocating) {
    const std::size_t n = GetParam();
    RealFft fft(n);
    ASSERT_EQ(fft.bins(), n / 2 + 1);
    const auto x = noise(n, static_cast<unsigned>(n));
    const auto reference = dft(x);

    std::vector<std::complex<float>> spectrum(fft.bins());
    std::vector<float> back(n);
    std::uint64_t allocations = 0;
    {
        // The plan and the buffers are made before the scope opens, so only the transforms are
        // counted. The count is taken before any assertion, whose messages may allocate.
        const testing::AllocationScope scope;
        fft.forward(x, spectrum);
        fft.inverse(spectrum, back);
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0U) << "length " << n << (fft.uses_direct_plan() ? " (direct plan)" : " (chirp-z)");

    // The allowed error grows with the length, from about 1.6e-5 at n = 1 to 3.2e-3 at n = 1024.
    // The spectrum is compared after inverse has read it, so inverse must leave its input intact.
    const double tolerance = 1e-5 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n) + 2.0);
    for (std::size_t k = 0; k < reference.size(); ++k) {
        ASSERT_NEAR(spectrum[k].real(), reference[k].real(), tolerance) << "bin " << k;
        ASSERT_NEAR(spectrum[k].imag(), reference[k].imag(), tolerance) << "bin " << k;
    }
    for (std::size_t j = 0; j < n; ++j) {
        // No scaling is applied here: inverse itself has to include the division by n.
        ASSERT_NEAR(back[j], x[j], 2e-6) << "sample " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLengthAUserCanChoose, RealFftLengths,
                         ::testing::Values(1, 2, 3, 255, 256, 257, 300, 441, 997, 1024, 2047, 2048, 4096));

TEST(RealFft, AllocationCountingIsInForce) {
    ASSERT_TRUE(testing::allocation_counting_available());
    const testing::AllocationScope scope;
    const std::vector<float> v(10);
    EXPECT_GE(scope.count(), 1U);
}

TEST(RealFft, ZeroLengthIsRefused) { EXPECT_THROW(RealFft(0), std::invalid_argument); }

}  // namespace
}  // namespace hushkeel

// Starts as a program does: plans real transforms of the lengths given as
// arguments, then prints how the measured plans were made:
// "measured N from_wisdom M".
#include <cstdlib>
#include <iostream>
#include <vector>

#include "dsp/fft.h"

int main(int argc, char** argv) {
    std::vector<hushkeel::RealFft> transforms;
    for (int i = 1; i < argc; ++i) {
        transforms.emplace_back(std::strtoul(argv[i], nullptr, 10));
    }
    const hushkeel::FftPlanningCounts counts = hushkeel::fft_planning_counts();
    std::cout << "measured " << counts.measured << " from_wisdom " << counts.from_wisdom << '\n';
    return 0;
}

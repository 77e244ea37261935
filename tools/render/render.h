// Runs the gate over an audio file, as hushkeel-render does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/render/options.h"
#include "tools/render/summary.h"

namespace hushkeel::render {

struct RenderReport {
    RenderSummary summary;
    LimiterRule rule = DEFAULT_LIMITER_RULE;
    double duration_s = 0.0;
    double elapsed_s = 0.0;
    int sample_rate = 0;
    // Frames of INPUT rendered, and the frames its header promised: fewer
    // read than promised means a truncated file.
    std::size_t frames_read = 0;
    std::size_t frames_promised = 0;
};

// "hushkeel-render: warning: ..." when INPUT held fewer frames than its
// header promised; empty otherwise.
[[nodiscard]] std::string truncation_warning(const RenderReport& report, const std::string& input);

// "hushkeel-render: warning: ..." lines for a calibration that learned
// nothing, that took in the whole of a shorter INPUT (a scream in it
// included) or that never ended, or that heard only silence.
[[nodiscard]] std::vector<std::string> calibration_warnings(const RenderReport& report, const RenderOptions& options);

// Renders options.input into options.output (and the meters file, if any),
// with flush-to-zero set on the calling thread while it runs, as the audio
// thread has it.
// `progress` receives the share done, 0 to 1, now and then. Throws
// RenderError for files that cannot be read or written; nothing is left at
// the destinations then. Throws UsageError when an output would replace an
// input (the same file under any name) or the settings cannot run.
RenderReport render_file(const RenderOptions& options, const std::function<void(double)>& progress = {});

}  // namespace hushkeel::render

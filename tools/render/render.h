// Runs the gate over an audio file, as hushkeel-render does.
#pragma once

#include <functional>

#include "tools/render/options.h"
#include "tools/render/summary.h"

namespace hushkeel::render {

struct RenderReport {
    RenderSummary summary;
    double duration_s = 0.0;
    double elapsed_s = 0.0;
};

// Renders options.input into options.output (and the meters file, if any).
// `progress` receives the share done, 0 to 1, now and then. Throws
// RenderError for files that cannot be read or written; nothing is left at
// the destinations then.
RenderReport render_file(const RenderOptions& options, const std::function<void(double)>& progress = {});

}  // namespace hushkeel::render

// The settings records the window hands a running engine while a user
// moves every control that feeds the settings, for the real-time tests and
// the engine benchmark.
#pragma once

#include <string>
#include <vector>

#include "dsp/settings.h"

namespace hushkeel::testing {

struct WindowPush {
    std::string control;  // what moved, e.g. "Look-ahead ms to 180"
    GateSettings settings;
};

// Arming, then every slider to both ends of its range and back, every entry
// and choice to another value and back, then disarming. Each record keeps
// the changes before it, as the window's controls do.
[[nodiscard]] std::vector<WindowPush> window_pushes();

}  // namespace hushkeel::testing

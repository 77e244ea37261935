// The settings record built from the window's controls.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "dsp/settings.h"

namespace hushkeel {

struct ControlVariables;

// An entry whose text is no whole number. The message is the parser's own and
// is shown unchanged; `entry()` names the control ("Block size").
class SettingsEntryError : public std::invalid_argument {
public:
    SettingsEntryError(std::string entry, const std::string& message)
        : std::invalid_argument(message), entry_(std::move(entry)) {}
    [[nodiscard]] const std::string& entry() const noexcept { return entry_; }

private:
    std::string entry_;
};

// An entry's text read as a whole number: surrounding blanks are ignored and a
// decimal number is cut toward zero ("48000.9" -> 48000, "-2.5" -> -2). Any
// other text, an empty one included, throws std::invalid_argument naming it.
[[nodiscard]] int parse_whole_number(std::string_view text);

// A fresh record from the controls; the fields without a control keep their
// defaults. Throws SettingsEntryError for an entry that holds no whole number.
[[nodiscard]] GateSettings settings_snapshot(const ControlVariables& controls);

}  // namespace hushkeel

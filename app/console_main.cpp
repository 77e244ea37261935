// The entry of a build without the window (HUSHKEEL_BUILD_GUI=OFF, as the
// Windows build that CI tests under Wine): the same command line, with
// `--list-devices`, and a one-line refusal where the window would open.
#include <iostream>
#include <string>

#include "app/entry_point.h"
#include "app/jack_layer.h"

int main(int argc, char** argv) {
    hushkeel::restart_on_pipewire_jack_layer(argv);
    return hushkeel::run_entry_point(argc, argv, [](const std::string& program, const hushkeel::CommandLine&) {
        std::cerr << program << ": cannot open the window: this build has none (use --list-devices)\n";
        return 1;
    });
}

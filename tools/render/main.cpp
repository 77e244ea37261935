// hushkeel-render: runs Hushkeel's processing chain on an audio file.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "tools/render/render.h"

namespace {

constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_USAGE = 2;

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// Redraws one line in place: the carriage return goes back to its start and the new text covers
// the old. At 0.5, filled is 20, so the precision cuts the string to 20 marks, the width pads them
// to 40, and 50% follows.
void draw_progress(double fraction) {
    constexpr int WIDTH = 40;
    const int filled = static_cast<int>(fraction * WIDTH);
    std::fprintf(stderr, "\r[%-*.*s] %3d%%", WIDTH, filled, "########################################",
                 static_cast<int>(fraction * 100.0));
    // Ends the bar's line at completion, so that the summary main prints next starts on a fresh
    // one.
    if (fraction >= 1.0) {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hushkeel::render;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        const RenderOptions options = parse_options(args);
        if (options.help) {
            std::fputs(usage_text().data(), stdout);
            return 0;
        }
        const bool terminal = stderr_is_terminal();
        // Draws progress only on a terminal; otherwise the carriage returns would pile up in a
        // redirected log.
        const RenderReport report = render_file(options, terminal ? draw_progress : std::function<void(double)>{});
        std::fprintf(stderr, "%s\n", report.summary.format(report.duration_s, report.elapsed_s, report.rule).c_str());
        const std::string warning = truncation_warning(report, options.input);
        if (!warning.empty()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        for (const std::string& line : calibration_warnings(report, options)) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        // The warnings above leave the exit status at 0, so a script has to read stderr to notice
        // them.
        return 0;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "hushkeel-render: %s (see hushkeel-render --help)\n", error.what());
        return EXIT_USAGE;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hushkeel-render: %s\n", error.what());
        return EXIT_BAD_INPUT;
    }
}

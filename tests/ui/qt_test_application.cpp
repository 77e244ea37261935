#include "ui/qt_test_application.h"

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace hushkeel::testing {

namespace {

constexpr QSize DEFAULT_TEST_SCREEN{1366, 768};

// The offscreen platform reads its screens from a file named in the platform's
// options. Qt splits those at every ':', so on Windows the file goes into the
// working directory and is named without its drive. Test programs running at
// the same time write the same file: each writes its own copy and renames it
// into place, so that none reads another's half-written one.
std::string offscreen_platform(QSize screen) {
#ifdef _WIN32
    const std::filesystem::path dir = std::filesystem::current_path();
#else
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
#endif
    const std::filesystem::path config =
        dir / ("hushkeel-screen-" + std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + ".json");
    std::filesystem::path part = config;
    part += "." + std::to_string(QCoreApplication::applicationPid());
    std::ofstream(part) << "{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": "
                        << screen.width() << ", \"height\": " << screen.height()
                        << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n";
    // Where the file is open in another program (Windows), that one is whole already.
    std::error_code renamed;
    std::filesystem::rename(part, config, renamed);
    if (renamed) {
        std::filesystem::remove(part, renamed);
    }
    return "offscreen:configfile=" + (config.root_directory() / config.relative_path()).generic_string();
}

}  // namespace

QSize test_screen_size() {
    const char* text = std::getenv("HUSHKEEL_TEST_SCREEN");
    if (text == nullptr) {
        return DEFAULT_TEST_SCREEN;
    }
    const std::string size(text);
    const auto x = size.find('x');
    if (x == std::string::npos) {
        return DEFAULT_TEST_SCREEN;
    }
    return {std::stoi(size.substr(0, x)), std::stoi(size.substr(x + 1))};
}

// Never destroyed: tearing the application down among the other static
// objects at exit can crash inside Qt, and the process ends anyway.
QApplication& qt_application() {
    static int argc = 1;
    static char name[] = "ui_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* const application = [] {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (platform == nullptr || std::string(platform) == "offscreen") {
            const std::string offscreen = offscreen_platform(test_screen_size());
#ifdef _WIN32
            _putenv_s("QT_QPA_PLATFORM", offscreen.c_str());
#else
            setenv("QT_QPA_PLATFORM", offscreen.c_str(), 1);
#endif
        }
        return new QApplication(argc, argv);
    }();
    return *application;
}

}  // namespace hushkeel::testing

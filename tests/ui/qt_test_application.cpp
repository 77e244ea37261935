#include "ui/qt_test_application.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace hushkeel::testing {

namespace {

constexpr QSize DEFAULT_TEST_SCREEN{1366, 768};

// The offscreen platform reads its screens from a file named in the platform's options.
std::string offscreen_platform(QSize screen) {
    const std::filesystem::path config = std::filesystem::temp_directory_path() /
                                         ("hushkeel-screen-" + std::to_string(screen.width()) + "x" +
                                          std::to_string(screen.height()) + ".json");
    std::ofstream(config) << "{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": "
                          << screen.width() << ", \"height\": " << screen.height()
                          << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n";
    return "offscreen:configfile=" + config.generic_string();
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

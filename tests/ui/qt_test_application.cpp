#include "ui/qt_test_application.h"

#include <cstdlib>

namespace hushkeel::testing {

QApplication& qt_application() {
    static int argc = 1;
    static char name[] = "ui_window_tests";
    static char* argv[] = {name, nullptr};
    // The platform is chosen before the application exists; a caller's own choice stands.
    [[maybe_unused]] static const int platform_chosen = setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication application(argc, argv);
    return application;
}

}  // namespace hushkeel::testing

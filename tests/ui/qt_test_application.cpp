#include "ui/qt_test_application.h"

#include <cstdlib>

namespace hushkeel::testing {

QApplication& qt_application() {
    static int argc = 1;
    static char name[] = "ui_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *application;
}

}  // namespace hushkeel::testing

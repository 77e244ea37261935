#include "ui/qt_test_application.h"

namespace hushkeel::testing {

// Never destroyed: tearing the application down among the other static
// objects at exit can crash inside Qt, and the process ends anyway.
QApplication& qt_application() {
    static int argc = 1;
    static char name[] = "ui_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* const application = [] {
        // The platform is chosen before the application exists; a caller's own choice stands.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return new QApplication(argc, argv);
    }();
    return *application;
}

}  // namespace hushkeel::testing

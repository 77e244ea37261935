// The program's entry: `--list-devices` prints the devices, otherwise the window opens.
#include <QApplication>
#include <iostream>
#include <string>

#include "app/display.h"
#include "app/entry_point.h"
#include "app/resources.h"
#include "dsp/constants.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
    using namespace hushkeel;
    return run_entry_point(argc, argv, [&](const std::string&) {
        if (const auto problem = missing_display_message()) {
            std::cerr << *problem << '\n';
            return 1;
        }
        QApplication application(argc, argv);
        HushkeelApp window(resource_dir(MASCOT_ASSET));
        window.show();
        return application.exec() == 0 ? 0 : 1;
    });
}

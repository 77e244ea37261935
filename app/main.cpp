// The program's entry: `--list-devices` prints the devices, otherwise the window opens.
#include <QApplication>
#include <iostream>
#include <string>

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "app/display.h"
#include "app/entry_point.h"
#include "app/jack_layer.h"
#include "app/resources.h"
#include "dsp/constants.h"
#include "ui/main_window.h"

namespace {

#ifndef _WIN32
// Written by the signal handler, read by the event loop.
int g_quit_pipe[2] = {-1, -1};

void request_quit(int /*signal*/) {
    const char byte = 1;
    (void)!write(g_quit_pipe[1], &byte, 1);
}

// Ctrl-C in the terminal and a plain kill close the window as its close
// button does: the audio stops and the virtual cable is removed. Installed
// before the window is built; a request that arrives meanwhile waits in
// the pipe for the event loop.
void catch_quit_signals() {
    if (pipe2(g_quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = request_quit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void close_on_quit_signals(QWidget& window) {
    if (g_quit_pipe[0] < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_quit_pipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] { window.close(); });
}
#else
void catch_quit_signals() {}
void close_on_quit_signals(QWidget& /*window*/) {}
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace hushkeel;
    restart_on_pipewire_jack_layer(argv);
    return run_entry_point(argc, argv, [&](const std::string&, const CommandLine& command) {
        if (const auto problem = missing_display_message()) {
            std::cerr << *problem << '\n';
            return 1;
        }
        catch_quit_signals();
        QApplication application(argc, argv);
        HushkeelApp window(resource_dir(MASCOT_ASSET));
        close_on_quit_signals(window);
        window.show();
        if (command.protect_all_playback) {
            window.protect_all_playback();
        }
        return application.exec() == 0 ? 0 : 1;
    });
}

// The window with its real audio engine on the test audio server: buttons
// pressed, routes picked and entries edited as the user would, the countdown
// ticking fast, and error dialogs recorded instead of shown.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "audio/device_catalogue.h"
#include "ui/bound_widgets.h"
#include "ui/routing.h"
#include "ui/window_fixture.h"
#include "ui/window_layout.h"
#include "ui/workflow.h"

namespace hushkeel::testing {

struct Dialog {
    std::string title;
    std::string message;
    bool operator==(const Dialog&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Dialog& dialog) {
    return out << '"' << dialog.title << "\": \"" << dialog.message << '"';
}

class WorkflowWindowTest : public WindowTest {
protected:
    // Fast enough that a whole countdown of 30 ticks takes under a second.
    static constexpr int TICK_MS = 25;

    void SetUp() override {
        WindowTest::SetUp();
        window_->set_error_dialog(
            [this](const std::string& title, const std::string& message) { dialogs_.push_back({title, message}); });
        window_->set_calibration_tick_ms(TICK_MS);
    }

    void TearDown() override {
        window_->close();
        WindowTest::TearDown();
    }

    void click(const char* name) { child<QPushButton>(name)->click(); }

    // Picks an entry of a routing combo box as the user would; the entry
    // already shown counts as a pick too.
    void pick(const char* combo_name, int index) {
        auto* combo = child<QComboBox>(combo_name);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // Picks the entry after the one shown: another device.
    void pick_another(const char* combo_name) {
        auto* combo = child<QComboBox>(combo_name);
        ASSERT_GT(combo->count(), 1) << combo_name;
        pick(combo_name, (combo->currentIndex() + 1) % combo->count());
    }

    // Whether an input entry records what the output entry plays: on the test
    // server, every sink's monitor records that sink.
    static bool records_the_output(const std::string& input, const std::string& output) {
        return input_records_output(device_name_of_label(input), device_name_of_label(output), input == output, true);
    }

    // The index of the first input entry, from `from` on, that does (or does
    // not) record the output shown; -1 when none does.
    int input_entry(bool recording, int from = 0) {
        auto* inputs = child<QComboBox>("input_combo");
        const std::string output = child<QComboBox>("output_combo")->currentText().toStdString();
        for (int step = 0; step < inputs->count(); ++step) {
            const int index = (from + step) % inputs->count();
            if (records_the_output(inputs->itemText(index).toStdString(), output) == recording) {
                return index;
            }
        }
        return -1;
    }

    // Picks another input that does not record the output shown.
    void pick_another_input() {
        auto* inputs = child<QComboBox>("input_combo");
        const int index = input_entry(false, inputs->currentIndex() + 1);
        ASSERT_GE(index, 0);
        ASSERT_NE(index, inputs->currentIndex());
        pick("input_combo", index);
    }

    void type_into(const char* entry_name, const QString& text) {
        auto* entry = child<QLineEdit>(entry_name);
        entry->selectAll();
        QTest::keyClick(entry, Qt::Key_Backspace);
        QTest::keyClicks(entry, text);
    }

    // Drags a slider to a value, as the user would.
    void drag(const QString& slider_name, double value) {
        auto* slider = child<ContinuousSlider>(slider_name);
        slider->setValue(slider->position_of(value));
    }

    // The server's devices as the window reads them, of which only those
    // named (by their names without index and host API) are offered.
    static HushkeelApp::DeviceSource offering_only(std::vector<std::string> names) {
        return [names] {
            const std::vector<DeviceInfo> devices = list_audio_devices(true);
            std::vector<std::string> hostapis;
            for (const DeviceInfo& device : devices) {
                hostapis.push_back(hostapi_name(device));
            }
            std::vector<RouteDevice> routes = route_devices(devices, hostapis, platform_profile());
            for (RouteDevice& route : routes) {
                if (std::find(names.begin(), names.end(), device_name_of_label(route.label)) == names.end()) {
                    route.input = route.output = false;
                }
            }
            return routes;
        };
    }

    std::string label(const char* name) const { return child<QLabel>(name)->text().toStdString(); }
    std::string calibration() const { return window_->texts().calibration_text.get(); }
    std::string state() const { return window_->texts().gate_text.get(); }
    std::string help() const { return window_->texts().settings_help_text.get(); }
    bool armed() const { return window_->controls().auto_leak_kill_enabled.get(); }

    // Runs the event loop until `done` holds or `timeout` passes; returns whether it held.
    static bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeout.count()) {
                return false;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            QTest::qSleep(1);
        }
        return true;
    }

    static void run_for(std::chrono::milliseconds time) {
        run_until([] { return false; }, time);
    }

    std::vector<Dialog> dialogs_;
};

}  // namespace hushkeel::testing

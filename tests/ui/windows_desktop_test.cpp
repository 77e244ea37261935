// The Windows build's window under Wine on a desktop without a virtual cable
// (the test audio server started without "CABLE Output"): the routing area
// says in one line which cable is needed and how the route goes, the test
// button keeps its Windows name, and no input that records the output is
// preselected. Wine's PulseAudio driver makes each sink an MME output and its
// monitor an MME input ("Monitor of Speakers").
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <string>
#include <vector>

#include "audio/device_catalogue.h"
#include "ui/control_variables.h"
#include "ui/routing.h"
#include "ui/workflow_fixture.h"
#include "wine_mme_devices.h"

namespace hushkeel {
namespace {

class WindowsDesktop : public testing::WorkflowWindowTest {
protected:
    std::string input() { return child<QComboBox>("input_combo")->currentText().toStdString(); }
    std::string output() { return child<QComboBox>("output_combo")->currentText().toStdString(); }

    // The routing area's state where Windows has no cable: the note, and no
    // offer to make a cable (that is Linux's).
    void expect_the_cable_note() {
        auto* note = child<QLabel>("cable_note");
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text().toStdString(), CABLE_NOTE_TEXT);
        EXPECT_FALSE(note->wordWrap());
        EXPECT_FALSE(child<QPushButton>("cable_button")->isVisible());
        EXPECT_FALSE(child<QPushButton>("protect_button")->isVisible());
        EXPECT_EQ(child<QPushButton>("test_button")->text().toStdString(), "Test VB-CABLE Output");
    }
};

TEST_F(WindowsDesktop, WithoutACableTheRoutingAreaSaysWhichIsNeeded) {
    auto* inputs = child<QComboBox>("input_combo");
    ASSERT_GT(inputs->count(), 0) << "the server's monitors are not listed";
    for (int i = 0; i < inputs->count(); ++i) {
        EXPECT_FALSE(looks_like_cable(label_without_index(inputs->itemText(i).toStdString())))
            << inputs->itemText(i).toStdString();
    }
    expect_the_cable_note();
    auto* note = child<QLabel>("cable_note");
    enter(note);
    EXPECT_EQ(help(), CABLE_NOTE_HELP);
    leave(note);
}

// The speakers' own monitor is never preselected for the speakers: another
// sink's monitor may serve, and with nothing else the input stays empty and
// the start asks for both devices.
TEST_F(WindowsDesktop, NoInputIsPreselectedThatRecordsTheOutput) {
    const std::string speakers(testing::SPEAKERS_DEVICE);
    const std::string speakers_monitor(testing::SPEAKERS_MONITOR);
    EXPECT_EQ(device_name_of_label(output()), speakers);
    EXPECT_FALSE(input().empty());
    EXPECT_FALSE(records_the_output(input(), output())) << input();
    struct Case {
        const char* what;
        std::vector<std::string> offered;
        std::string input;  // device name; empty: none
        std::string output;
    };
    for (const Case& c : std::vector<Case>{
             {"only the speakers", {speakers, speakers_monitor}, "", ""},
             {"a second sink", {speakers, speakers_monitor, "Headphones", "Monitor of Headphones"},
              "Monitor of Headphones", speakers},
         }) {
        SCOPED_TRACE(c.what);
        window_->set_device_source(offering_only(c.offered));
        click("refresh_button");
        EXPECT_EQ(device_name_of_label(input()), c.input);
        EXPECT_EQ(device_name_of_label(output()), c.output);
        expect_the_cable_note();
        if (c.input.empty()) {
            click("start_button");
            ASSERT_EQ(dialogs_.size(), 1U);
            EXPECT_EQ(dialogs_[0].message, "Choose both an input and an output device.");
            dialogs_.clear();
        }
    }
}

}  // namespace
}  // namespace hushkeel

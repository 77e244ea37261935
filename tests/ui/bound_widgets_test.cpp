/*
 * Checks the two-way tie between an Observable and the Qt widget that shows it. Each test builds
 * an Observable, binds a real slider, label, entry or combo box to it, then changes one side and
 * reads the other. Changes from the program go through set(), those of the user through simulated
 * keys, drags or signals.
 */
#include "ui/bound_widgets.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "ui/number_text.h"
#include "ui/qt_test_application.h"

namespace hushkeel {
namespace {

class BoundWidgets : public ::testing::Test {
protected:
    // Qt widgets need a running application object, so it has to exist before a test constructs
    // its first widget.
    void SetUp() override { testing::qt_application(); }
};

TEST_F(BoundWidgets, SliderCallbackRunsForTheUserButNotForTheProgram) {
    Observable<double> hold_ms{104.2};
    ContinuousSlider slider(hold_ms, 20, 600, 1);
    QSignalSpy moved(&slider, &ContinuousSlider::moved);

    hold_ms.set(300.5);
    // The handle's integer position counts tenths here, because the slider was built with one
    // decimal: 300.5 becomes 3005.
    EXPECT_EQ(slider.value(), 3005);
    EXPECT_EQ(moved.count(), 0);

    QTest::keyClick(&slider, Qt::Key_End);
    EXPECT_EQ(hold_ms.get(), 600.0);
    EXPECT_EQ(moved.count(), 1);

    // A drag lands on any tenth of a ms and writes it.
    slider.setSliderDown(true);
    slider.setSliderPosition(1042);
    slider.setSliderDown(false);
    EXPECT_EQ(hold_ms.get(), 104.2);
    EXPECT_EQ(moved.count(), 2);
}

TEST_F(BoundWidgets, ValueOutsideTheRangeStaysWhileTheHandleRestsAtTheEnd) {
    Observable<double> over_baseline_db{1.0};
    ContinuousSlider slider(over_baseline_db, 2, 35, 1);
    QLabel value;
    bind_decimal(&value, over_baseline_db, 1);

    EXPECT_EQ(slider.value(), slider.minimum());
    EXPECT_EQ(over_baseline_db.get(), 1.0);
    EXPECT_EQ(value.text(), "1.0");

    // The test leaves the key's step size open: it asks only that the value has left the bottom
    // end, and that the label shows whatever value resulted.
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_GT(over_baseline_db.get(), 2.0);
    EXPECT_EQ(value.text().toStdString(), fixed_text(over_baseline_db.get(), 1));
}

TEST_F(BoundWidgets, DecimalLabelShowsThePrecisionOfItsControl) {
    Observable<double> freq_hz{1500.0};
    QLabel value;
    bind_decimal(&value, freq_hz, 0);
    EXPECT_EQ(value.text(), "1500");
    // 1234.5 is exact in binary and lies halfway, so it goes to the even digit, 1234. Below,
    // 125.375 is past the half of its tenth and gives 125.4.
    freq_hz.set(1234.5);
    EXPECT_EQ(value.text(), "1234");
    Observable<double> lookahead_ms{125.375};
    bind_decimal(&value, lookahead_ms, 1);
    EXPECT_EQ(value.text(), "125.4");
}

TEST_F(BoundWidgets, EntryAndChoiceCarryTextBothWays) {
    Observable<std::string> sample_rate{"48000"};
    QLineEdit entry;
    bind_entry(&entry, sample_rate);
    EXPECT_EQ(entry.text(), "48000");
    // With the old text selected, the typed keys replace it rather than add to it.
    entry.selectAll();
    QTest::keyClicks(&entry, "44100.9");
    EXPECT_EQ(sample_rate.get(), "44100.9");
    sample_rate.set("96000");
    EXPECT_EQ(entry.text(), "96000");

    Observable<std::string> channels{"2"};
    QComboBox combo;
    combo.addItems({"1", "2"});
    bind_choice(&combo, channels);
    EXPECT_EQ(combo.currentText(), "2");
    combo.setCurrentIndex(0);
    // Qt emits activated only for a choice by the user, not for setCurrentIndex, so the test emits
    // it by hand.
    emit combo.activated(0);
    EXPECT_EQ(channels.get(), "1");
    channels.set("2");
    EXPECT_EQ(combo.currentText(), "2");
}

}  // namespace
}  // namespace hushkeel

// The one QApplication of the window tests, created on first use on the
// offscreen platform so that no display is needed.
#pragma once

#include <QApplication>
#include <QSize>

namespace hushkeel::testing {

// The offscreen screen of the tests: HUSHKEEL_TEST_SCREEN ("1280x720") when
// set, else a laptop's 1366x768.
[[nodiscard]] QSize test_screen_size();

// Created on the offscreen platform with one screen of test_screen_size(),
// unless the caller chose another platform (QT_QPA_PLATFORM=xcb under Xvfb),
// whose screens then stand.
QApplication& qt_application();

}  // namespace hushkeel::testing

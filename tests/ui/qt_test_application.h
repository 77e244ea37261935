// The one QApplication of the window tests, created on first use on the
// offscreen platform so that no display is needed.
#pragma once

#include <QApplication>

namespace hushkeel::testing {

QApplication& qt_application();

}  // namespace hushkeel::testing

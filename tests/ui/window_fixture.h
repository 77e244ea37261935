// A window on the offscreen platform, and ways to reach its widgets.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <vector>

#include "ui/main_window.h"
#include "ui/qt_test_application.h"
#include "ui/routing.h"

namespace hushkeel::testing {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application();
        window_ = std::make_unique<HushkeelApp>(resource_dir());
        window_->show();
        QApplication::processEvents();
    }
    void TearDown() override { window_.reset(); }

    // No brand image unless a test asks for one.
    virtual std::filesystem::path resource_dir() const { return "/nonexistent"; }

    template <class T>
    T* child(const QString& name) const {
        T* widget = window_->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    // The devices of a Linux desktop without a cable: the window offers to make one.
    void offer_devices_without_a_cable() {
        window_->set_device_source([] {
            return std::vector<RouteDevice>{{"0: Microphone (JACK)", 0, true, false},
                                            {"1: Speakers (JACK)", 0, true, true}};
        });
        child<QPushButton>("refresh_button")->click();
        QApplication::processEvents();
    }

    static void enter(QWidget* widget) {
        QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(widget, &event);
    }
    static void leave(QWidget* widget) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(widget, &event);
    }

    std::unique_ptr<HushkeelApp> window_;
};

}  // namespace hushkeel::testing

/*
 * Checks when observers run and what they can read: set() stores the value, then calls the
 * callbacks in the order they were registered, before it returns. Writing an equal value still
 * notifies.
 */
#include "ui/observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hushkeel {
namespace {

TEST(Observable, EveryWriteRunsEveryObserverInOrderEvenWithTheSameValue) {
    Observable<std::string> text{"Ready"};
    std::vector<std::string> seen;
    text.observe([&](const std::string& value) { seen.push_back("first " + value); });
    text.observe([&](const std::string& value) { seen.push_back("second " + value); });

    text.set("Ready");
    text.set("Armed");

    EXPECT_EQ(text.get(), "Armed");
    EXPECT_EQ(seen, (std::vector<std::string>{"first Ready", "second Ready", "first Armed", "second Armed"}));
}

TEST(Observable, ObserverSeesTheNewValueThroughTheVariable) {
    Observable<double> intensity{80.0};
    double read_back = 0.0;
    // The argument is ignored on purpose: get() would still give 80.0 if observers ran before the
    // store.
    intensity.observe([&](double) { read_back = intensity.get(); });
    intensity.set(42.5);
    EXPECT_EQ(read_back, 42.5);
}

}  // namespace
}  // namespace hushkeel

/*
 * Checks when a missing display is reported, with the environment and the reachability check
 * passed in, so that the table depends on no real display.
 */
#include "app/display.h"

#include <gtest/gtest.h>

namespace hushkeel {
namespace {

// With xcb forced, a Wayland session does not help; offscreen and wayland pass with no display
// named.
TEST(Display, MissingOrUnreachableDisplayIsNamedInOneLine) {
    // Makes ":5" a display that is set but does not answer.
    const auto reachable_only_99 = [](const std::string& name) { return name == ":99"; };
    const struct {
        DisplayEnvironment environment;
        bool complaint;
    } cases[] = {
        {{"", ":99", ""}, false},
        {{"", ":5", ""}, true},
        {{"", "", ""}, true},
        {{"", "", "wayland-0"}, false},
        {{"offscreen", "", ""}, false},
        {{"wayland", "", ""}, false},
        {{"xcb", "", "wayland-0"}, true},
        {{"xcb", ":99", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.qt_qpa_platform + "|" + c.environment.display + "|" +
                     c.environment.wayland_display);
        const std::optional<std::string> message = missing_display_message(c.environment, reachable_only_99);
        ASSERT_EQ(message.has_value(), c.complaint);
        if (message) {
            EXPECT_EQ(message->find('\n'), std::string::npos);
            // Searching backwards from position 0 can match only at the start.
            EXPECT_EQ(message->rfind("hushkeel: ", 0), 0u);
        }
    }
}

#ifdef __linux__
TEST(Display, UnusedDisplayNumberCannotBeReached) {
    EXPECT_FALSE(x11_display_reachable(":987"));
}
#endif

}  // namespace
}  // namespace hushkeel

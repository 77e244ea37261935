#include <QDir>
#include <QPushButton>
#include <set>

#include "ui/window_fixture.h"
#include "ui/window_layout.h"

namespace hushkeel {
namespace {

class Screenshot : public testing::WindowTest {
protected:
    std::filesystem::path mascot_path() const override { return HUSHKEEL_ASSET_DIR "/hushkeel-mascot.png"; }

    // Renders the whole window offscreen and saves it under the build tree.
    QImage save(const QString& name) {
        QApplication::processEvents();
        const QImage image = window_->grab().toImage();
        QDir().mkpath(HUSHKEEL_SCREENSHOT_DIR);
        EXPECT_TRUE(image.save(QStringLiteral(HUSHKEEL_SCREENSHOT_DIR "/") + name, "PNG"));
        return image;
    }

    static std::size_t colour_count(const QImage& image) {
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                colours.insert(image.pixel(x, y));
            }
        }
        return colours.size();
    }
};

TEST_F(Screenshot, WindowRendersOffscreenInBothLooks) {
    ASSERT_TRUE(window_->has_brand_image());
    // As on a screen 1080 pixels high, so that Advanced Tuning has its room.
    const WindowGeometry geometry = window_geometry(1080);
    window_->resize(geometry.width, geometry.height);
    const QImage dark = save("window.png");
    EXPECT_EQ(dark.size(), window_->size() * window_->devicePixelRatio());
    EXPECT_GT(colour_count(dark), 20u);

    child<QPushButton>("advanced_button")->click();
    child<QPushButton>("theme_button")->click();
    const QImage light = save("window-light-advanced.png");
    EXPECT_GT(colour_count(light), 20u);
    EXPECT_NE(dark, light);
}

}  // namespace
}  // namespace hushkeel

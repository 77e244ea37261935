/*
 * Checks that loading a brand PNG yields the full image and a smaller icon subsampled from it, and
 * yields nothing for a path that holds no readable PNG. The fixture gives each test a scratch
 * folder, where the test writes its own input files. Generated images encode each pixel's position
 * in its colour, so comparing a pixel of the icon with one of the full image shows where it was
 * taken from.
 */
#include "ui/brand_image.h"

#include <gtest/gtest.h>

#include <QColor>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "ui/qt_test_application.h"

namespace hushkeel {
namespace {

namespace fs = std::filesystem;

class BrandImage : public ::testing::Test {
protected:
    void SetUp() override {
        testing::qt_application();
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("hushkeel-brand-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A PNG whose every pixel has its own colour, so subsampling can be traced.
    fs::path write_png(int width, int height) {
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Red and green hold the low bytes of x and y, blue the multiples of 256 of both:
                // (999, 299) gives 231, 43 and 3 * 16 + 1 = 49. Colours stay unique up to 4096
                // pixels a side; beyond that they repeat.
                image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
            }
        }
        const fs::path path = dir_ / (std::to_string(width) + "x" + std::to_string(height) + ".png");
        // An ASSERT returns without a value, which a function returning a path can't do, hence
        // EXPECT.
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
        return path;
    }

    fs::path dir_;
};

TEST_F(BrandImage, HeaderIconTakesEveryFactorthPixelOfEveryFactorthRow) {
    // Icon sizes round up, since pixel 0 is always taken: 1000 columns at factor 3 give columns 0,
    // 3, ... 999, which are 334.
    const struct {
        int width;
        int height;
        int factor;
        int icon_width;
        int icon_height;
    } cases[] = {{64, 64, 1, 64, 64}, {200, 400, 2, 100, 200}, {1000, 300, 3, 334, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::optional<BrandImages> images = load_brand_images(write_png(c.width, c.height));
        ASSERT_TRUE(images.has_value());
        EXPECT_EQ(images->image.size(), QSize(c.width, c.height));
        EXPECT_EQ(images->icon.size(), QSize(c.icon_width, c.icon_height));
        // The far corner catches a wrong size or offset: icon pixel (333, 99) at factor 3 must be
        // image pixel (999, 297).
        for (const QPoint at : {QPoint(0, 0), QPoint(c.icon_width - 1, c.icon_height - 1), QPoint(7, 5)}) {
            EXPECT_EQ(images->icon.pixel(at), images->image.pixel(at * c.factor));
        }
    }
}

TEST_F(BrandImage, MissingOrBrokenFileGivesNoImages) {
    EXPECT_FALSE(load_brand_images(dir_ / "absent.png").has_value());
    const fs::path broken = dir_ / "broken.png";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load.
    std::ofstream(broken) << "not a png";
    EXPECT_FALSE(load_brand_images(broken).has_value());
    fs::create_directories(dir_ / "directory.png");
    EXPECT_FALSE(load_brand_images(dir_ / "directory.png").has_value());
    // A readable image in another format is no PNG either.
    const fs::path jpeg = dir_ / "jpeg.png";
    // The explicit format overrides the .png suffix, so name and content disagree on purpose.
    QImage(10, 10, QImage::Format_RGB32).save(QString::fromStdString(jpeg.string()), "JPG");
    EXPECT_FALSE(load_brand_images(jpeg).has_value());
}

}  // namespace
}  // namespace hushkeel

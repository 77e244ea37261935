/*
 * Loads a PNG from disk and derives a smaller icon from it by keeping one pixel in each block of
 * `factor` by `factor`. A missing or undecodable file gives no images, not an error.
 */
#include "ui/brand_image.h"

#include <QString>
#include <system_error>

#include "ui/window_layout.h"

namespace hushkeel {

QImage subsample(const QImage& image, int factor) {
    // One 32-bit value per pixel, whatever the source format, is what lets the rows below be read
    // as QRgb.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage result(subsampled_length(source.width(), factor), subsampled_length(source.height(), factor),
                  QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y * factor));
        auto* to = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            // Picks pixels without averaging: factor 4 takes columns 0, 4, 8 and so on.
            to[x] = from[x * factor];
        }
    }
    return result;
}

std::optional<BrandImages> load_brand_images(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    QImage image;
    if (!image.load(QString::fromStdString(path.string()), "PNG") || image.isNull()) {
        return std::nullopt;
    }
    const int factor = brand_icon_factor(image.width(), image.height());
    // The icon has to be made before the image is moved into the result.
    QImage icon = subsample(image, factor);
    return BrandImages{std::move(image), std::move(icon)};
}

}  // namespace hushkeel

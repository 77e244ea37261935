// The brand image and the header icon made from it.
#pragma once

#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <optional>

namespace hushkeel {

struct BrandImages {
    QImage image;  // full size: the window icon
    QImage icon;   // subsampled: the header icon
};

// Absent when no file is there or it is not a readable PNG; there is no message.
[[nodiscard]] std::optional<BrandImages> load_brand_images(const std::filesystem::path& path);

// Every factor-th pixel of every factor-th row, starting with the first.
[[nodiscard]] QImage subsample(const QImage& image, int factor);

}  // namespace hushkeel

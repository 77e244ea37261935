#include "app/resources.h"

#include <system_error>

namespace hushkeel {

std::filesystem::path resource_base_dir() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    if (error) {
        return std::filesystem::current_path();
    }
    return program.parent_path();
}

std::filesystem::path resource_path_in(const std::filesystem::path& base_dir, std::string_view relative_path) {
    const std::filesystem::path relative(relative_path);
    std::filesystem::path beside = base_dir / relative;
    std::error_code error;
    if (std::filesystem::exists(beside, error)) {
        return beside;
    }
    std::filesystem::path installed = base_dir.parent_path() / "share" / "hushkeel" / relative;
    if (std::filesystem::exists(installed, error)) {
        return installed;
    }
    return beside;
}

std::filesystem::path resource_path(std::string_view relative_path) {
    return resource_path_in(resource_base_dir(), relative_path);
}

}  // namespace hushkeel

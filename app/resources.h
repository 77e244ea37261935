// Where the program finds the files it loads at run time.
#pragma once

#include <filesystem>
#include <string_view>

namespace hushkeel {

// The directory that holds the running program, absolute, symbolic links resolved.
[[nodiscard]] std::filesystem::path resource_base_dir();

// The resource base directory joined with `relative_path`, whether or not the
// file exists. An installed program keeps its resources in the install tree's
// data directory (share/hushkeel beside bin/); that place is taken when the
// file is there and not beside the program.
[[nodiscard]] std::filesystem::path resource_path(std::string_view relative_path);

// The same rule for a given base directory.
[[nodiscard]] std::filesystem::path resource_path_in(const std::filesystem::path& base_dir,
                                                     std::string_view relative_path);

// The directory the program's resources lie under, which the entry point hands
// to the window: the directory that holds `probe_relative_path` by the rule of
// resource_path, that is beside the program or in the install tree's data
// directory, and beside the program when neither holds it.
[[nodiscard]] std::filesystem::path resource_dir(std::string_view probe_relative_path);
[[nodiscard]] std::filesystem::path resource_dir_in(const std::filesystem::path& base_dir,
                                                    std::string_view probe_relative_path);

}  // namespace hushkeel

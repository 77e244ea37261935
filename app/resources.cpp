/*
 * Locates the files the program loads, starting from the directory of its own executable. A file
 * is looked for beside the program and then in the install tree's share/hushkeel; the functions
 * ending in _in apply that rule to any base directory, and the others pass them the program's own.
 */
#include "app/resources.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace hushkeel {
namespace {

std::filesystem::path program_file() {
#ifdef _WIN32
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // Cuts the buffer to the length written; the zeros left over would otherwise become part of
    // the path.
    name.resize(length);
    return name;
#else
    // A symbolic link to the running executable, which canonical() resolves to the real path.
    return "/proc/self/exe";
#endif
}

}  // namespace

std::filesystem::path resource_base_dir() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical(program_file(), error);
    if (error) {
        return std::filesystem::absolute(program_file().parent_path(), error);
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
    // From /opt/x/bin this gives /opt/x/share/hushkeel. With an error code, exists() does not
    // throw, and a path it cannot examine counts as absent.
    std::filesystem::path installed = base_dir.parent_path() / "share" / "hushkeel" / relative;
    if (std::filesystem::exists(installed, error)) {
        return installed;
    }
    return beside;
}

std::filesystem::path resource_path(std::string_view relative_path) {
    return resource_path_in(resource_base_dir(), relative_path);
}

std::filesystem::path resource_dir_in(const std::filesystem::path& base_dir, std::string_view probe_relative_path) {
    std::filesystem::path dir = resource_path_in(base_dir, probe_relative_path);
    // Goes up one level per part of the probe: with "img/a.png", /opt/x/bin/img/a.png becomes
    // /opt/x/bin in two steps.
    for (const auto& part : std::filesystem::path(probe_relative_path)) {
        if (!part.empty()) {
            dir = dir.parent_path();
        }
    }
    return dir;
}

std::filesystem::path resource_dir(std::string_view probe_relative_path) {
    return resource_dir_in(resource_base_dir(), probe_relative_path);
}

}  // namespace hushkeel

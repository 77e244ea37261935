// FFTW's wisdom kept in a file per machine, so that the measured plans are
// paid for once, not at every start. The file is a cache, not a setting: one
// that is missing, unreadable, corrupt or written by another FFTW build or on
// another processor is ignored (and replaced at the next save), and one that
// cannot be written costs only the next start's planning time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hushkeel {

// The wisdom file: in $HUSHKEEL_CACHE_DIR when it is set, else in the user's
// cache folder ($XDG_CACHE_HOME/hushkeel or ~/.cache/hushkeel; on Windows
// %LOCALAPPDATA%\Hushkeel). Absent when no folder is known, or when this
// processor cannot be told apart from others (wisdom is then never shared).
[[nodiscard]] std::optional<std::filesystem::path> fft_wisdom_file();

// The first lines of every wisdom file: the format, this FFTW build and this
// processor. Wisdom under any other header is not used.
[[nodiscard]] std::string fft_wisdom_header();

// FFTW's wisdom text stored in `file` under this machine's header; nothing
// when the file is missing, unreadable, implausibly large or foreign.
[[nodiscard]] std::optional<std::string> read_fft_wisdom(const std::filesystem::path& file);

// Writes `wisdom` under this machine's header into a temporary file beside
// `file` and renames it over `file`, so that a reader, in this program or
// another, sees the old file or the new one whole. Creates the folder. False
// when the file could not be written; never throws.
bool write_fft_wisdom(const std::filesystem::path& file, std::string_view wisdom) noexcept;

}  // namespace hushkeel

#include "fft_wisdom.h"

#include <fftw3.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace hushkeel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view FORMAT_LINE = "Hushkeel FFTW wisdom 1\n";
constexpr const char* WISDOM_FILE_NAME = "fftw-wisdom";
// Wisdom for the few transform lengths a program uses is a few kilobytes;
// anything far larger is not a wisdom file of ours.
constexpr std::uintmax_t LARGEST_WISDOM_BYTES = 1 << 20;

#if defined(__x86_64__) || defined(__i386__)
// The processor as FFTW's planner sees it: vendor, family, model and
// stepping, the instruction set extensions it offers and the register state
// the system enables (a virtual machine or a system without AVX support hides
// some), and the brand name. The APIC id (EBX of leaf 1) differs from core to
// core and is left out.
std::optional<std::string> processor_signature() {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) {
        return std::nullopt;
    }
    const unsigned highest_leaf = a;
    char vendor[13] = {};
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);

    char text[160];
    std::string signature = std::string("x86 ") + vendor;
    auto append = [&](unsigned value) {
        std::snprintf(text, sizeof text, " %08x", value);
        signature += text;
    };
    __get_cpuid(1, &a, &b, &c, &d);
    append(a);
    append(c);
    append(d);
    const bool os_saves_extended_state = (c & bit_OSXSAVE) != 0;
    if (highest_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        append(b);
        append(c);
        append(d);
    }
    if (os_saves_extended_state) {
        unsigned low = 0;
        unsigned high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        append(low);
        append(high);
    }
    if (__get_cpuid(0x80000000U, &a, &b, &c, &d) != 0 && a >= 0x80000004U) {
        unsigned brand[12] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __get_cpuid(0x80000002U + leaf, &brand[4 * leaf], &brand[4 * leaf + 1], &brand[4 * leaf + 2],
                        &brand[4 * leaf + 3]);
        }
        std::string name(reinterpret_cast<const char*>(brand), sizeof brand);
        name.resize(std::strlen(name.c_str()));
        const auto first = name.find_first_not_of(' ');
        if (first != std::string::npos) {
            signature += ' ';
            signature.append(name, first, name.find_last_not_of(' ') - first + 1);
        }
    }
    return signature;
}
#else
// No way to tell one processor of this architecture from another here: its
// wisdom is not kept.
std::optional<std::string> processor_signature() { return std::nullopt; }
#endif

const std::optional<std::string>& this_processor() {
    static const std::optional<std::string> signature = processor_signature();
    return signature;
}

// A variable's value as a path (wide on Windows, so that any user name
// survives), or nothing when it is unset or empty.
std::optional<fs::path> environment_path(const char* name) {
#ifdef _WIN32
    const std::wstring wide_name(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
#else
    const char* value = std::getenv(name);
#endif
    if (value == nullptr || *value == 0) {
        return std::nullopt;
    }
    return fs::path(value);
}

// A name no other writer of the same file uses at the same time: the
// process, a count within it and a random part (for processes of other
// machines sharing the folder).
std::string temporary_suffix() {
    static std::atomic<unsigned> count{0};
#ifdef _WIN32
    const long long process = _getpid();
#else
    const long long process = getpid();
#endif
    char text[96];
    std::snprintf(text, sizeof text, ".%lld.%u.%08x.tmp", process, count.fetch_add(1), std::random_device{}());
    return text;
}

}  // namespace

std::optional<fs::path> fft_wisdom_file() {
    if (!this_processor()) {
        return std::nullopt;
    }
    if (auto folder = environment_path("HUSHKEEL_CACHE_DIR")) {
        return *folder / WISDOM_FILE_NAME;
    }
#ifdef _WIN32
    if (auto local = environment_path("LOCALAPPDATA")) {
        return *local / "Hushkeel" / WISDOM_FILE_NAME;
    }
#else
    // A relative XDG_CACHE_HOME is invalid and ignored.
    if (auto cache = environment_path("XDG_CACHE_HOME"); cache && cache->is_absolute()) {
        return *cache / "hushkeel" / WISDOM_FILE_NAME;
    }
    if (auto home = environment_path("HOME")) {
        return *home / ".cache" / "hushkeel" / WISDOM_FILE_NAME;
    }
#endif
    return std::nullopt;
}

std::string fft_wisdom_header() {
    return std::string(FORMAT_LINE) + fftwf_version + " " + fftwf_cc + "\n" + this_processor().value_or("unknown") +
           "\n";
}

std::optional<std::string> read_fft_wisdom(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size > LARGEST_WISDOM_BYTES) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header = fft_wisdom_header();
    if (in.bad() || !this_processor() || text.compare(0, header.size(), header) != 0) {
        return std::nullopt;
    }
    return text.substr(header.size());
}

bool write_fft_wisdom(const fs::path& file, std::string_view wisdom) noexcept {
    try {
        std::error_code error;
        fs::create_directories(file.parent_path(), error);
        const fs::path temporary = fs::path(file).concat(temporary_suffix());
        bool written = false;
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << fft_wisdom_header() << wisdom;
            out.close();
            written = static_cast<bool>(out);
        }
        if (written) {
            fs::rename(temporary, file, error);
            written = !error;
        }
        if (!written) {
            fs::remove(temporary, error);
        }
        return written;
    } catch (...) {
        return false;
    }
}

}  // namespace hushkeel

// libsndfile behind RAII: a reader, and a writer that fills a temporary file
// beside its destination and renames it into place only when complete.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <system_error>

struct sf_private_tag;

namespace hushkeel::render {

// A file error in plain words: "no such file", "permission denied", "it is a
// folder"; otherwise the system's own text.
[[nodiscard]] std::string plain_file_error(std::error_code error);

class SoundFileReader {
public:
    // Throws RenderError naming the file and why when it cannot be opened
    // ("Cannot open in.wav: no such file") or read.
    explicit SoundFileReader(const std::string& path);
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    [[nodiscard]] int sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] int channels() const noexcept { return channels_; }
    [[nodiscard]] std::size_t frames() const noexcept { return frames_; }
    // The frames the file's header declares: for a WAV file the size of its
    // data chunk, which libsndfile cuts down to what the file holds; for
    // other files frames().
    [[nodiscard]] std::size_t promised_frames() const noexcept { return promised_frames_; }

    // Reads up to buffer.size() / channels frames; returns how many were read
    // (0 at the end). Throws RenderError on a read failure.
    std::size_t read(std::span<float> buffer);
    void rewind();

private:
    std::string path_;
    sf_private_tag* file_ = nullptr;
    int sample_rate_ = 0;
    int channels_ = 0;
    std::size_t frames_ = 0;
    std::size_t promised_frames_ = 0;
};

// A temporary file in the destination's directory, renamed onto the
// destination by commit() and removed if never committed.
class AtomicFile {
public:
    // Creates the temporary file, empty. Throws RenderError saying why when
    // the destination cannot be written: its folder is missing or closed to
    // writing, it is a folder, or it is a file closed to writing.
    explicit AtomicFile(const std::string& destination);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    [[nodiscard]] const std::string& temporary_path() const noexcept { return temporary_; }
    // Throws RenderError when the rename fails.
    void commit();

private:
    std::string destination_;
    std::string temporary_;
    bool committed_ = false;
};

// The libsndfile format for a file name's extension: .wav (32-bit float),
// .flac (24-bit), .ogg/.oga (Vorbis). Throws RenderError for anything else.
[[nodiscard]] int output_format_for(const std::string& path);

class SoundFileWriter {
public:
    // Throws RenderError when the format cannot hold this rate and channel count.
    SoundFileWriter(const std::string& path, int sample_rate, int channels);
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    void write(std::span<const float> interleaved);
    // Finishes the file and moves it onto its destination.
    void commit();

private:
    std::string path_;
    AtomicFile file_;
    sf_private_tag* sndfile_ = nullptr;
    int channels_;
};

}  // namespace hushkeel::render

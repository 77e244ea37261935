/*
 * Puts stream-status and callback-error records through a printer that writes their texts to a
 * sink, or to standard output when given none. The held sink decides when a write may finish, so a
 * stalled console is staged without sleeps. Tests wait on the sink's line count to know how far
 * the printer has come, and read the lines after the printer is gone, which is why the sink is
 * shared.
 */
#include "audio/status_printer.h"

#include <gtest/gtest.h>
#include <portaudio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "held_sink.h"

namespace hushkeel {
namespace {

CallbackError error_of(const char* kind, const std::string& text) {
    CallbackError error;
    error.set(kind, text.c_str());
    return error;
}

TEST(StatusPrinter, LineTexts) {
    struct Case {
        StatusLine line;
        std::string text;
    };
    // Flags are named in ascending bit order: 2, 4 and 16 give the second text. A typeid name
    // depends on the compiler (GCC's is St16invalid_argument), yet the readable type name is
    // expected, while a kind that is no type name stays as it is.
    const std::vector<Case> cases{
        {StatusLine::stream_status_line(paOutputUnderflow), "Hushkeel audio stream status: output underflow"},
        {StatusLine::stream_status_line(paInputOverflow | paOutputUnderflow | paPrimingOutput),
         "Hushkeel audio stream status: input overflow, output underflow, priming output"},
        {StatusLine::callback_error_line(error_of(typeid(std::invalid_argument).name(), "Bad value")),
         "Hushkeel audio callback passed through after error: std::invalid_argument: Bad value"},
        {StatusLine::callback_error_line(error_of("unknown", "unknown error")),
         "Hushkeel audio callback passed through after error: unknown: unknown error"},
        {StatusLine::dropped_line(17), "17 audio status lines dropped"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_line_text(c.line), c.text);
    }
}

TEST(StatusPrinter, LongTextsAreCutToTheirRecord) {
    const CallbackError error = error_of("kind", std::string(1000, 'x'));
    // The last place of the fixed array is the terminator's, so 1000 and 2000 characters leave the
    // same record.
    EXPECT_EQ(std::string(error.text.data()).size(), error.text.size() - 1);
    EXPECT_EQ(error, error_of("kind", std::string(2000, 'x'))) << "equal once cut";
    EXPECT_NE(error, error_of("kind", "x"));
}

std::string failure_line(const std::string& what) {
    return "Hushkeel audio callback passed through after error: unknown: " + what;
}

TEST(StatusPrinter, AStalledPrinterNeverHoldsThePosterAndKeepsTheOrder) {
    auto sink = std::make_shared<testing::HeldSink>();
    constexpr int POSTED = 200;
    const auto queued = static_cast<int>(StatusPrinter::CAPACITY);
    {
        StatusPrinter printer(testing::sink_into(sink));
        const auto post = [&printer](const std::string& what) {
            printer.post_callback_error(error_of("unknown", what));
        };
        post("line 0");
        sink->wait_for_lines(1);
        // The printer is held in its sink: every further post returns at
        // once, the queue fills and the rest are counted.
        for (int n = 1; n < POSTED; ++n) {
            post("line " + std::to_string(n));
        }
        // Two places free up; the next line goes in after the count of
        // those lost before it.
        sink->allow(2);
        sink->wait_for_lines(3);
        post("after the loss");
        sink->release();
        sink->wait_for_lines(static_cast<std::size_t>(queued) + 3);
        post("after catching up");
    }
    const std::vector<std::string> lines = sink->lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(queued + 4));
    for (int n = 0; n <= queued; ++n) {
        EXPECT_EQ(lines[static_cast<std::size_t>(n)], failure_line("line " + std::to_string(n)));
    }
    EXPECT_EQ(lines[static_cast<std::size_t>(queued + 1)],
              std::to_string(POSTED - 1 - queued) + " audio status lines dropped");
    EXPECT_EQ(lines[static_cast<std::size_t>(queued + 2)], failure_line("after the loss"));
    EXPECT_EQ(lines.back(), failure_line("after catching up"));
}

TEST(StatusPrinter, EachSourceHasAQueueOfItsOwnAndKeepsItsOrder) {
    // The capture and the playback callback post at once, each into its own queue.
    auto sink = std::make_shared<testing::HeldSink>();
    sink->release();
    constexpr int POSTED = 40;
    {
        StatusPrinter printer(testing::sink_into(sink), 2);
        std::thread playback([&printer] {
            for (int n = 0; n < POSTED; ++n) {
                printer.post_callback_error(error_of("playback", std::to_string(n)), 1);
            }
        });
        for (int n = 0; n < POSTED; ++n) {
            printer.post_callback_error(error_of("capture", std::to_string(n)), 0);
        }
        playback.join();
        // Waiting here keeps the checks independent of what destruction does with lines still
        // queued.
        sink->wait_for_lines(2 * POSTED);
    }
    std::vector<std::string> capture;
    std::vector<std::string> playback;
    // The two sources may interleave freely, so order is checked within each. A dropped-lines
    // notice would land in playback and fail the comparison there.
    for (const std::string& line : sink->lines()) {
        (line.find(": capture: ") != std::string::npos ? capture : playback).push_back(line);
    }
    ASSERT_EQ(capture.size(), static_cast<std::size_t>(POSTED));
    ASSERT_EQ(playback.size(), static_cast<std::size_t>(POSTED));
    for (int n = 0; n < POSTED; ++n) {
        const auto k = static_cast<std::size_t>(n);
        EXPECT_EQ(capture[k], "Hushkeel audio callback passed through after error: capture: " + std::to_string(n));
        EXPECT_EQ(playback[k], "Hushkeel audio callback passed through after error: playback: " + std::to_string(n));
    }
}

TEST(StatusPrinter, DestructionDoesNotWaitForAPrinterStalledForGood) {
    auto sink = std::make_shared<testing::HeldSink>();
    {
        StatusPrinter printer(testing::sink_into(sink));
        printer.post_stream_status(paOutputUnderflow);
        // Without this wait the scope could end before the printer is stuck in its sink, and the
        // stall would go untested.
        sink->wait_for_lines(1);
    }
    // Reached while the printer still waits in its sink; it finishes on its own.
    sink->release();
    EXPECT_EQ(sink->lines(), std::vector<std::string>{"Hushkeel audio stream status: output underflow"});
}

TEST(StatusPrinter, WritesToStandardOutputByDefault) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "hushkeel-status-printer.txt";
    // Flushed before the switch so that text buffered earlier does not end up in the file.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    std::FILE* target = std::fopen(file.string().c_str(), "w");
    ASSERT_NE(target, nullptr);
    dup2(fileno(target), STDOUT_FILENO);
    // Descriptor 1 is now a duplicate that keeps the file open by itself.
    std::fclose(target);
    {
        StatusPrinter printer;
        // Nothing waits for this line, so it must be written by the time the destructor returns.
        printer.post_stream_status(paInputUnderflow);
    }
    // Flushed again before the descriptor is restored, or text still buffered would go to the real
    // output and be missing from the file.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::stringstream text;
    {
        // Closed before the removal, which Windows refuses for an open file.
        std::ifstream in(file);
        text << in.rdbuf();
    }
    EXPECT_EQ(text.str(), "Hushkeel audio stream status: input underflow\n");
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace hushkeel

// The bookkeeping of "Protect all playback": what the server's listings say,
// the record kept in the runtime folder, and where that record may live.
// Protecting a server's playback is shown by the window's tests on the test
// server.
#include "desktop/playback_protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hushkeel {
namespace {

// As pipewire-pulse lists them in the C locale (shortened).
constexpr std::string_view SINKS =
    "Sink #28\n"
    "\tState: RUNNING\n"
    "\tName: alsa_output.pci-0000_00_1f.3.analog-stereo\n"
    "\tDescription: Built-in Audio Analog Stereo\n"
    "\tProperties:\n"
    "\t\tdevice.description = \"Not this one\"\n"
    "\t\tnode.name = \"alsa_output.pci-0000_00_1f.3.analog-stereo\"\n"
    "\n"
    "Sink #31\n"
    "\tState: SUSPENDED\n"
    "\tName: hushkeel_cable\n"
    "\tDescription: Hushkeel Cable\n";

// The second stream leaves out the driver, module and client lines and gives a process id that is
// not numeric, so parsing must depend neither on a fixed set of lines nor on a usable id.
constexpr std::string_view STREAMS =
    "Sink Input #61\n"
    "\tDriver: PipeWire\n"
    "\tOwner Module: n/a\n"
    "\tClient: 60\n"
    "\tSink: 28\n"
    "\tProperties:\n"
    "\t\tapplication.name = \"Firefox\"\n"
    "\t\tapplication.process.id = \"4242\"\n"
    "\n"
    "Sink Input #70\n"
    "\tSink: 31\n"
    "\tProperties:\n"
    "\t\tapplication.process.id = \"not a number\"\n";

TEST(PlaybackProtection, ListingsGiveEachSinkAndStreamItsOwnFields) {
    const std::vector<SinkInfo> sinks = parse_sinks(SINKS);
    // ASSERT rather than EXPECT: with fewer than two entries the indexing below would read past
    // the end of the vector.
    ASSERT_EQ(sinks.size(), 2U);
    EXPECT_EQ(sinks[0].index, "28");
    EXPECT_EQ(sinks[0].name, "alsa_output.pci-0000_00_1f.3.analog-stereo");
    // The first sink also carries a nested device.description of "Not this one"; only the sink's
    // own Description line may fill this field.
    EXPECT_EQ(sinks[0].description, "Built-in Audio Analog Stereo");
    EXPECT_EQ(sinks[1].name, "hushkeel_cable");
    EXPECT_EQ(sinks[1].description, "Hushkeel Cable");

    const std::vector<StreamInfo> streams = parse_streams(STREAMS);
    ASSERT_EQ(streams.size(), 2U);
    EXPECT_EQ(streams[0].index, "61");
    EXPECT_EQ(streams[0].sink, "28");
    EXPECT_EQ(streams[0].process_id, 4242);
    EXPECT_EQ(streams[1].sink, "31");
    // An unreadable id costs the stream only its process id: the entry itself stays, with its
    // index and sink.
    EXPECT_EQ(streams[1].process_id, std::nullopt);

    // Empty text and a message without any entry header both give an empty list, not an error.
    EXPECT_TRUE(parse_sinks("").empty());
    EXPECT_TRUE(parse_streams("No sink inputs\n").empty());
}

TEST(PlaybackProtection, TheRecordReadsBackAsWrittenAndAnythingElseIsNoRecord) {
    const ProtectionRecord record{
        "alsa_output.analog-stereo", {{"61", "alsa_output.analog-stereo"}, {"70", "hdmi"}}, 4242};
    EXPECT_EQ(parse_record(format_record(record)), record);
    // An empty default sink must survive the round trip as a value, although a text with no
    // default line is refused below.
    const ProtectionRecord unknown_default{"", {}, 1};
    EXPECT_EQ(parse_record(format_record(unknown_default)), unknown_default);
    // A record without an owner line is still valid and reads back with owner 0.
    EXPECT_EQ(parse_record("hushkeel protection 1\ndefault\tspeakers\n"), (ProtectionRecord{"speakers", {}, 0}));

    // Most texts break a single rule in an otherwise valid record. In "two owners, the first
    // none", the first owner is 0, the same value as no owner line, so a repeat cannot be detected
    // by testing for a nonzero owner.
    const struct {
        const char* what;
        std::string text;
    } not_records[] = {
        {"empty", ""},
        {"another header", "hushkeel protection 2\ndefault\tspeakers\n"},
        {"no default", "hushkeel protection 1\nmoved\t61\tspeakers\n"},
        {"two defaults", "hushkeel protection 1\ndefault\ta\ndefault\tb\n"},
        {"a stream that is no index", "hushkeel protection 1\ndefault\ta\nmoved\t6x\ta\n"},
        {"a sink pactl would read as an option", "hushkeel protection 1\ndefault\t--server=elsewhere\n"},
        {"a moved stream without a sink", "hushkeel protection 1\ndefault\ta\nmoved\t61\t\n"},
        {"an unknown line", "hushkeel protection 1\ndefault\ta\nremove everything\n"},
        {"two owners", "hushkeel protection 1\nowner\t5\nowner\t6\ndefault\ta\n"},
        {"two owners, the first none", "hushkeel protection 1\nowner\t0\nowner\t6\ndefault\ta\n"},
        {"an owner that is no number", "hushkeel protection 1\nowner\t-5\ndefault\ta\n"},
        {"half a record", "hushkeel protection 1\ndefau"},
    };
    // One bad line voids the whole text: the valid lines before it must not come back as a partial
    // record.
    for (const auto& c : not_records) {
        EXPECT_EQ(parse_record(c.text), std::nullopt) << c.what;
    }
}

#ifndef _WIN32
TEST(PlaybackProtection, TheRecordLivesOnlyInAPrivateRuntimeFolder) {
    // The process id keeps test processes running at the same time out of each other's folders;
    // the removal below clears what an earlier process with the same id may have left.
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("hushkeel-runtime-" + std::to_string(getpid()));
    std::filesystem::remove_all(base);
    const std::filesystem::path private_dir = base / "private";
    const std::filesystem::path shared_dir = base / "shared";
    const std::filesystem::path file = base / "file";
    const std::filesystem::path link = base / "link";
    std::filesystem::create_directories(private_dir);
    std::filesystem::create_directories(shared_dir);
    // The modes are set explicitly because the umask trims those of newly created folders: under
    // 022, 0777 would become 0755.
    chmod(private_dir.c_str(), 0700);
    chmod(shared_dir.c_str(), 0777);
    std::ofstream(file) << "x";
    // The link points to the very folder that is accepted by its own path, so its refusal below
    // comes from being a link and not from the target's mode.
    std::filesystem::create_directory_symlink(private_dir, link);

    EXPECT_EQ(record_path(private_dir.c_str()), private_dir / "hushkeel-protection");
    const struct {
        const char* what;
        std::string folder;
    } refused[] = {
        {"a folder others may enter", shared_dir.string()},
        {"a file", file.string()},
        {"a link to a folder", link.string()},
        {"a relative path", "run/user"},
        {"empty", ""},
        {"missing", (base / "missing").string()},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(record_path(c.folder.c_str()), std::nullopt) << c.what;
    }
    // Checked apart from the table, since c_str() of a string is never null.
    EXPECT_EQ(record_path(nullptr), std::nullopt) << "unset";
    // The checks above are all EXPECTs, so a failed one still lets this cleanup run.
    std::filesystem::remove_all(base);
}
#endif

}  // namespace
}  // namespace hushkeel

// The three hand-overs between the audio threads and the rest: the frame
// ring, the latest-value exchange and the pointer exchange.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "audio/frame_ring.h"
#include "audio/handover.h"
#include "audio/latest_value.h"
#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

// Counts up by one for each sample, not each frame: with two channels frame k starts at first +
// 2k, so a call with 12.0 carries on where six frames from 0.0 ended.
std::vector<float> frames_from(float first, std::size_t frames, int channels) {
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    std::iota(out.begin(), out.end(), first);
    return out;
}

TEST(FrameRing, CarriesFramesInOrderAcrossItsEndAndRefusesWhatDoesNotFit) {
    FrameRing ring(8, 2);
    std::vector<float> out(16);
    const std::vector<float> first = frames_from(0.0F, 6, 2);
    EXPECT_EQ(ring.write({first.data(), 6, 2}), 6U);
    EXPECT_EQ(ring.read(out.data(), 4), 4U);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 8), frames_from(0.0F, 4, 2));
    // Six more frames: they wrap around the end, and only six of seven fit.
    const std::vector<float> second = frames_from(12.0F, 7, 2);
    // Four of the six frames were read, so two are left and six of the eight places are free. The
    // seventh frame, samples 24 and 25, never enters the ring.
    EXPECT_EQ(ring.write({second.data(), 7, 2}), 6U);
    EXPECT_EQ(ring.fill(), 8U);
    EXPECT_EQ(ring.discard(1), 1U);
    EXPECT_EQ(ring.read(out.data(), 8), 7U);
    // Frames 4 and 5 (samples 8 to 11) were left over from the first write. The discard took frame
    // 4, so 10 and 11 come out first, then 12 to 23.
    std::vector<float> expected = frames_from(10.0F, 1, 2);
    const std::vector<float> wrapped = frames_from(12.0F, 6, 2);
    expected.insert(expected.end(), wrapped.begin(), wrapped.end());
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 14), expected);
    EXPECT_EQ(ring.fill(), 0U);
    EXPECT_EQ(ring.read(out.data(), 1), 0U);
    // Discarded frames count as taken: 4 read, 1 discarded and 7 read.
    EXPECT_EQ(ring.frames_taken(), 12U);
    EXPECT_THROW(FrameRing(0, 2), std::invalid_argument);
}

TEST(FrameRing, TwoThreadsPassEveryFrameOnceAndInOrder) {
    // The capacity of 1000, writes of 97 and reads of 61 share no common factor, so blocks meet
    // the ring's end at many different offsets.
    FrameRing ring(1000, 1);
    constexpr std::size_t TOTAL = 2'000'000;
    std::thread writer([&] {
        std::vector<float> block(97);
        std::size_t next = 0;
        while (next < TOTAL) {
            const std::size_t n = std::min(block.size(), TOTAL - next);
            for (std::size_t k = 0; k < n; ++k) {
                // The value is the frame's place in the stream modulo 65536. That is far more than
                // the ring can hold, so a frame skipped or read twice shows as a mismatch.
                block[k] = static_cast<float>((next + k) % 65536);
            }
            // A full ring takes a part of the block or nothing. Moving on only by what was taken
            // offers the refused frames again in the next round.
            next += ring.write({block.data(), n, 1});
        }
    });
    std::vector<float> out(61);
    std::size_t expected = 0;
    bool in_order = true;
    while (expected < TOTAL) {
        const std::size_t n = ring.read(out.data(), out.size());
        for (std::size_t k = 0; k < n; ++k, ++expected) {
            in_order = in_order && out[k] == static_cast<float>(expected % 65536);
        }
    }
    writer.join();
    EXPECT_TRUE(in_order);
}

struct Record {
    std::uint64_t serial = 0;
    std::uint64_t copy = 0;  // equals serial in every whole record
};

TEST(LatestValue, TheReaderSeesTheNewestWholeValueAndNeverAnOlderOneAfterIt) {
    LatestValue<Record> exchange(Record{0, 0});
    EXPECT_EQ(exchange.read().serial, 0U);
    exchange.publish({1, 1});
    exchange.publish({2, 2});
    EXPECT_EQ(exchange.read().serial, 2U) << "the newest of two pushes";
    EXPECT_EQ(exchange.read().serial, 2U) << "again without a push";

    constexpr std::uint64_t PUSHES = 300'000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t k = 3; k <= PUSHES; ++k) {
            exchange.publish({k, k});
        }
        done.store(true);
    });
    std::uint64_t last = 2;
    bool whole = true;
    bool forward = true;
    const testing::AllocationScope scope;
    // Both conditions are needed: the writer may be done while its last value is still unread, so
    // the loop goes on until that value has been seen.
    while (!done.load() || last != PUSHES) {
        const Record& seen = exchange.read();
        whole = whole && seen.serial == seen.copy;
        forward = forward && seen.serial >= last;
        last = seen.serial;
    }
    // Read before the join and the checks, so that on this thread only the reading loop lies
    // within the count.
    const std::uint64_t reader_allocations = scope.count();
    writer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(forward);
    EXPECT_EQ(reader_allocations, 0U);
}

// Counts the objects alive.
struct Tracked {
    // The counter is held by reference and must outlive the object, so the tests declare it ahead
    // of their Handover.
    explicit Tracked(int v, std::atomic<int>& alive) : value(v), alive_(alive) { alive_.fetch_add(1); }
    ~Tracked() { alive_.fetch_sub(1); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    int value;
    std::atomic<int>& alive_;
};

TEST(Handover, TheAudioSidePicksUpTheNewestAndTheWindowFreesTheOldOnes) {
    std::atomic<int> alive{0};
    {
        Handover<Tracked> handover;
        EXPECT_EQ(handover.pick_up(), nullptr);
        handover.publish(std::make_unique<Tracked>(1, alive));
        EXPECT_EQ(handover.pick_up()->value, 1);
        // Two pushes before a pick-up: the first is freed unused at the second.
        handover.publish(std::make_unique<Tracked>(2, alive));
        handover.publish(std::make_unique<Tracked>(3, alive));
        // Object 1 is still the audio side's and 3 waits to be picked up; 2 went when 3 replaced
        // it.
        EXPECT_EQ(alive.load(), 2);
        {
            const testing::AllocationScope scope;
            EXPECT_EQ(handover.pick_up()->value, 3);
            EXPECT_EQ(handover.pick_up()->value, 3);
            EXPECT_EQ(scope.count(), 0U);
        }
        EXPECT_EQ(alive.load(), 2) << "the old one waits for the window";
        // The pick-up of 3 only set 1 aside, so its destructor runs here and not on the audio
        // thread.
        handover.collect();
        EXPECT_EQ(alive.load(), 1);
        EXPECT_EQ(handover.current()->value, 3);
        handover.publish(std::make_unique<Tracked>(4, alive));
        // Frees the object in use and the one never picked up, 3 and 4, without a collect in
        // between.
        handover.reset();
        EXPECT_EQ(alive.load(), 0);
        EXPECT_EQ(handover.current(), nullptr);
        handover.publish(std::make_unique<Tracked>(5, alive));
    }
    EXPECT_EQ(alive.load(), 0) << "destruction frees what is left";
}

TEST(Handover, AnAudioThreadPickingUpWhileTheWindowPublishesLosesNothing) {
    std::atomic<int> alive{0};
    Handover<Tracked> handover;
    // Published before the thread starts, so that pick_up has an object from the first round on
    // and the loop can use its result unchecked.
    handover.publish(std::make_unique<Tracked>(0, alive));
    std::atomic<bool> done{false};
    std::atomic<int> last{0};
    // Written by the audio thread alone and read after the join, so a plain bool will do; last is
    // read while the thread runs and has to be atomic.
    bool forward = true;
    std::thread audio([&] {
        while (!done.load()) {
            const int value = handover.pick_up()->value;
            // Publishing can outrun the pick-ups, so numbers may be skipped or seen again, but
            // they must not go back.
            forward = forward && value >= last.load();
            last.store(value);
        }
    });
    for (int k = 1; k <= 20000; ++k) {
        handover.publish(std::make_unique<Tracked>(k, alive));
    }
    // Stopping the thread earlier could leave 20000 waiting beside an older object in use, and the
    // count after collect would then not be 1.
    while (last.load() != 20000) {
        std::this_thread::yield();
    }
    done.store(true);
    audio.join();
    EXPECT_TRUE(forward);
    handover.collect();
    EXPECT_EQ(alive.load(), 1) << "only the one in use is left";
    // Frees the object the audio side was using, so it has to come after the join.
    handover.reset();
    EXPECT_EQ(alive.load(), 0);
}

}  // namespace
}  // namespace hushkeel

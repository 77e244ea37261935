/*
 * Pushes numbered meters into a MeterQueue and checks which come out and in what order. A full
 * queue refuses the new meter and keeps the old ones; popping, draining or clearing makes room
 * again. The number goes into a level and into the first spectrum bin, so a slot mixing two meters
 * would show. In the threaded test each side retries until its push or pop succeeds.
 */
#include "audio/meter_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

GateMeter numbered_meter(int n, std::size_t bins = 129) {
    GateMeter meter;
    meter.rms_db = n;
    meter.spectrum.assign(bins);
    meter.spectrum.db()[0] = n;
    return meter;
}

TEST(MeterQueue, StalledWindowKeepsTheTwelveOldestMeters) {
    MeterQueue queue;
    int accepted = 0;
    for (int n = 0; n < 20; ++n) {
        accepted += queue.try_push(numbered_meter(n)) ? 1 : 0;
    }
    // The queue holds twelve by default, so meters 12 to 19 are refused and 0 to 11 stay.
    EXPECT_EQ(accepted, 12);
    GateMeter out;
    for (int n = 0; n < 12; ++n) {
        ASSERT_TRUE(queue.try_pop(out));
        EXPECT_EQ(out.rms_db, n);
        EXPECT_EQ(out.spectrum.db()[0], n);
    }
    EXPECT_FALSE(queue.try_pop(out));
    EXPECT_TRUE(queue.try_push(numbered_meter(99)));
}

TEST(MeterQueue, DrainKeepsTheNewestAndEmptiesTheQueue) {
    MeterQueue queue;
    GateMeter out = numbered_meter(-1);
    // An empty queue returns 0 and leaves out as it was, which the -1 set beforehand shows.
    EXPECT_EQ(queue.drain_newest(out), 0U);
    EXPECT_EQ(out.rms_db, -1);
    for (int n = 0; n < 5; ++n) {
        queue.try_push(numbered_meter(n));
    }
    EXPECT_EQ(queue.drain_newest(out), 5U);
    EXPECT_EQ(out.rms_db, 4);
    EXPECT_FALSE(queue.try_pop(out));

    // The ring wraps: after many rounds the order still holds, and every
    // meter taken is shown, oldest first.
    for (int round = 0; round < 30; ++round) {
        queue.try_push(numbered_meter(round));
        // The 1000 keeps this meter apart from the next round's first, which would otherwise carry
        // the same number if only one were added.
        queue.try_push(numbered_meter(round + 1000));
        std::vector<double> shown;
        ASSERT_EQ(queue.drain_newest(out, [&](const GateMeter& meter) { shown.push_back(meter.rms_db); }), 2U);
        EXPECT_EQ(out.rms_db, round + 1000);
        EXPECT_EQ(shown, (std::vector<double>{static_cast<double>(round), static_cast<double>(round + 1000)}));
    }
}

TEST(MeterQueue, ClearDiscardsEverythingQueued) {
    MeterQueue queue;
    for (int n = 0; n < 12; ++n) {
        queue.try_push(numbered_meter(n));
    }
    queue.clear();
    GateMeter out;
    EXPECT_FALSE(queue.try_pop(out));
    EXPECT_TRUE(queue.try_push(numbered_meter(7)));
    ASSERT_TRUE(queue.try_pop(out));
    EXPECT_EQ(out.rms_db, 7);
}

TEST(MeterQueue, PushNeverAllocatesAndDropsSpectraTooLargeForItsSlots) {
    MeterQueue queue(3);
    // Both meters are built ahead of the scope because sizing their spectra allocates; a push has
    // to do with the storage its slot already has.
    const GateMeter fits = numbered_meter(1, MeterQueue::DEFAULT_SPECTRUM_BINS);
    const GateMeter too_large = numbered_meter(2, MeterQueue::DEFAULT_SPECTRUM_BINS + 1);
    {
        const testing::AllocationScope allocations;
        EXPECT_TRUE(queue.try_push(fits));
        // Refused for its size and not for want of room: one slot of three is taken, and the next
        // meter that fits still goes in.
        EXPECT_FALSE(queue.try_push(too_large));
        EXPECT_TRUE(queue.try_push(fits));
        EXPECT_EQ(allocations.count(), 0U);
    }
    queue.clear();
    // Done after the clear, so no queued meter sits in a slot while it grows. The one extra bin
    // lets the meter refused above in.
    queue.reserve_spectrum(MeterQueue::DEFAULT_SPECTRUM_BINS + 1);
    EXPECT_TRUE(queue.try_push(too_large));
}

TEST(MeterQueue, RejectsZeroCapacity) { EXPECT_THROW(MeterQueue(0), std::invalid_argument); }

// A producer and a consumer on their own threads: every meter arrives once,
// in order, with its spectrum intact (ThreadSanitizer checks the hand-over).
TEST(MeterQueue, HandsMetersAcrossThreadsInOrder) {
    MeterQueue queue;
    constexpr int count = 3000;
    std::thread producer([&] {
        for (int n = 0; n < count; ++n) {
            const GateMeter meter = numbered_meter(n);
            // The same meter is offered until it is taken, so none is skipped and the consumer can
            // expect exactly n.
            while (!queue.try_push(meter)) {
                std::this_thread::yield();
            }
        }
    });
    GateMeter out;
    for (int n = 0; n < count; ++n) {
        while (!queue.try_pop(out)) {
            std::this_thread::yield();
        }
        ASSERT_EQ(out.rms_db, n);
        ASSERT_EQ(out.spectrum.db()[0], n);
    }
    producer.join();
}

}  // namespace
}  // namespace hushkeel

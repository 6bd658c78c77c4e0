/*
 * Follows the blocks of byte vectors through a registry of addresses. A block is listed while a
 * vector holds it and leaves the list when the vector outgrows it, dies or hands it over to a
 * CorvalBytes. The tests take each of these ways out, then the allocator's edge cases, contention
 * between threads and finally a payload made by the real codec.
 */
#include <cstring>
#include <limits>
#include <list>
#include <new>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include "codecs/NoFreeAllocator.h"
#include "codecs/QoiCodec.h"

using namespace corval;

namespace {

BlockRegistry& byteRegistry() { return NoFreeAllocator<char>::registry(); }

// Leaves out the terminating zero, so "detached stream" gives 15 bytes.
DetachableBytes bytesOf(const char* text) {
    DetachableBytes bytes;
    bytes.assign(text, text + std::strlen(text));
    return bytes;
}

TEST(NoFreeAllocator, HandedOverBlockOutlivesItsVector) {
    CorvalBytes owner;
    char* block = nullptr;
    {
        DetachableBytes bytes = bytesOf("detached stream");
        block = bytes.data();
        // Proves that the block was listed at all; without this the check after handOver could
        // pass for a block that never entered the registry.
        ASSERT_TRUE(byteRegistry().contains(block));
        owner = handOver(bytes);
        EXPECT_FALSE(byteRegistry().contains(block));
    }
    // The vector is gone; the block is the CorvalBytes' alone and is released
    // by its last reference (ASan reports a double release or a leak).
    EXPECT_EQ(owner.data.get(), block);
    EXPECT_EQ(owner.size, 15u);
    EXPECT_EQ(std::string(owner.data.get(), owner.size), "detached stream");
    // The copy shares ownership, so clearing owner must not release the block: copy now holds the
    // last reference.
    const CorvalBytes copy = owner;
    owner = {};
    EXPECT_EQ(std::string(copy.data.get(), copy.size), "detached stream");
}

TEST(NoFreeAllocator, GrowingVectorGivesBackItsOldBlock) {
    DetachableBytes bytes;
    bytes.reserve(4);
    bytes.assign(4, 'a');
    char* const old_block = bytes.data();
    bytes.resize(4096, 'b');
    // Both blocks exist while the elements move, so their addresses must differ. From here on
    // old_block is only compared, never read.
    ASSERT_NE(bytes.data(), old_block);
    EXPECT_FALSE(byteRegistry().contains(old_block));
    EXPECT_TRUE(byteRegistry().contains(bytes.data()));
    EXPECT_EQ(bytes[3], 'a');
    EXPECT_EQ(bytes[4095], 'b');
}

TEST(NoFreeAllocator, VectorDestroyedWithoutHandOverUnlistsItsBlock) {
    char* block = nullptr;
    {
        DetachableBytes bytes = bytesOf("never handed over");
        block = bytes.data();
        ASSERT_TRUE(byteRegistry().contains(block));
    }
    // The block is gone by now; only its address is looked up.
    EXPECT_FALSE(byteRegistry().contains(block));
}

TEST(NoFreeAllocator, NullBlockOfZeroSizeIsAccepted) {
    NoFreeAllocator<char> allocator;
    allocator.deallocate(nullptr, 0);
}

TEST(NoFreeAllocatorDeathTest, NullBlockOfNonZeroSizeIsFatal) {
    // Other tests of this process leave worker threads behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    NoFreeAllocator<char> allocator;
    EXPECT_DEATH(allocator.deallocate(nullptr, 1), "null pointer cannot point to a block of non-zero size");
}

TEST(NoFreeAllocator, RemovingAnUnlistedAddressChangesNothing) {
    int stranger = 0;
    EXPECT_FALSE(byteRegistry().contains(&stranger));
    byteRegistry().remove(&stranger);
    EXPECT_FALSE(byteRegistry().contains(&stranger));
}

TEST(NoFreeAllocator, ByteCountOverflowFailsLikeExhaustion) {
    NoFreeAllocator<std::uint64_t> allocator;
    // With a 64-bit size_t this is 2^61 elements of 8 bytes: the product 2^64 wraps to 0, so an
    // unchecked multiplication would ask for no bytes and appear to succeed.
    const std::size_t too_many = std::numeric_limits<std::size_t>::max() / sizeof(std::uint64_t) + 1;
    EXPECT_THROW(static_cast<void>(allocator.allocate(too_many)), std::bad_alloc);
}

TEST(NoFreeAllocator, RebindsWithARegistryPerElementType) {
    EXPECT_NE(&NoFreeAllocator<int>::registry(), &NoFreeAllocator<char>::registry());
    // A list allocates its nodes through the rebound allocator.
    std::list<int, NoFreeAllocator<int>> numbers{1, 2, 3};
    numbers.push_back(4);
    EXPECT_EQ(numbers.size(), 4u);
    EXPECT_EQ(numbers.back(), 4);
}

TEST(NoFreeAllocator, ThreadsAllocateAndDetachAtOnce) {
    // More threads than CI cores, so the registry is really contended.
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // Sized before the threads start, and each thread appends only to its own kept[t], so the
    // outer vector needs no lock.
    std::vector<std::vector<CorvalBytes>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &kept] {
            for (int round = 0; round < kRounds; ++round) {
                DetachableBytes bytes;
                // Grow from empty so old blocks are given back along the way.
                for (int i = 0; i < 100 + round; ++i)
                    bytes.push_back(static_cast<char>(t * 31 + round + i));
                // Even rounds hand their block over and odd rounds let the vector destroy it, so
                // both ways out of the registry run against each other.
                if (round % 2 == 0)
                    kept[t].push_back(handOver(bytes));
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(kept[t].size(), static_cast<std::size_t>(kRounds / 2));
        for (int k = 0; k < kRounds / 2; ++k) {
            // Only even rounds were kept: entry k comes from round 2k, so entry 3 is from round 6
            // and holds 106 bytes.
            const int round = 2 * k;
            const CorvalBytes& bytes = kept[t][k];
            EXPECT_FALSE(byteRegistry().contains(bytes.data.get()));
            ASSERT_EQ(bytes.size, static_cast<std::uint64_t>(100 + round));
            for (int i = 0; i < 100 + round; ++i)
                ASSERT_EQ(bytes.data.get()[i], static_cast<char>(t * 31 + round + i));
        }
    }
}

// The QOI codec's payload is the kit's own vector block, handed over: no
// longer listed, owned with delete[], exactly the stream and its trailer.
TEST(NoFreeAllocator, QoiPayloadIsTheKitsBlockHandedOver) {
    cv::Mat image(48, 64, CV_8UC3);
    cv::randu(image, 0, 256);
    CorvalBytes payload;
    ASSERT_TRUE(QoiCodec().encode(image, payload));
    // get_deleter gives a non-null pointer only if the stored deleter has exactly this type, which
    // shows that the block is released with delete[].
    EXPECT_NE(std::get_deleter<std::default_delete<char[]>>(payload.data), nullptr);
    EXPECT_FALSE(byteRegistry().contains(payload.data.get()));
    EXPECT_EQ(std::string(payload.data.get(), 4), "qoif");
}

} // namespace

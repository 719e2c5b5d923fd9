// The handle table behind file and block handles.
#include "platform/handle_table.h"

#include <gtest/gtest.h>

#include <set>

namespace grafio::detail {
namespace {

TEST(HandleTable, IssuesExactlyItsCapacityAndNeverZero) {
    HandleTable<int> table(32767);
    std::set<uint32_t> seen;
    for (int i = 0; i < 32767; ++i) {
        const uint32_t handle = table.Insert(i);
        ASSERT_NE(handle, 0u);
        ASSERT_LE(handle, 32767u);
        ASSERT_TRUE(seen.insert(handle).second) << "handed out twice: " << handle;
    }
    EXPECT_EQ(table.Insert(99), 0u) << "a full table refuses";
    EXPECT_EQ(table.Live(), 32767u);
    ASSERT_TRUE(table.Remove(500).has_value());
    EXPECT_EQ(table.Insert(7), 500u) << "the one free handle, once full";
    EXPECT_EQ(*table.Find(500), 7);
}

TEST(HandleTable, AFreedHandleWaitsBeforeComingBack) {
    HandleTable<int> table(1000);
    const uint32_t first = table.Insert(1);
    table.Remove(first);
    std::set<uint32_t> next;
    for (int i = 0; i < 16; ++i) next.insert(table.Insert(i));
    EXPECT_EQ(next.count(first), 0u) << "reused while others were free to take";
    EXPECT_EQ(table.Find(first), nullptr);
    EXPECT_FALSE(table.Remove(first).has_value()) << "freed twice";
}

TEST(HandleTable, GrowsOnlyToThePeakPlusTheQueue) {
    HandleTable<int> table(65535);
    uint32_t highest = 0;
    for (int i = 0; i < 10000; ++i) {
        const uint32_t a = table.Insert(i);
        const uint32_t b = table.Insert(i);
        highest = std::max({highest, a, b});
        table.Remove(a);
        table.Remove(b);
    }
    EXPECT_LE(highest, 2u + 17u);
}

TEST(HandleTable, UnknownHandlesNameNothing) {
    HandleTable<int> table(10);
    EXPECT_EQ(table.Find(0), nullptr);
    EXPECT_EQ(table.Find(1), nullptr);
    EXPECT_EQ(table.Find(11), nullptr);
    EXPECT_FALSE(table.Remove(0).has_value());
}

}  // namespace
}  // namespace grafio::detail

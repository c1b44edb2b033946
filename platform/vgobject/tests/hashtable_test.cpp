/*
 * Drives INUInt32HashTable and a std::unordered_map model through the same random add, remove and
 * lookup steps and requires equal results and counts after each step. Runs with the default hash
 * (a null function) and with constantHash, which gives every key the same hash so all keys
 * collide, across capacities from 0 to 64. Afterwards passAllPointers must visit exactly the
 * stored values. A second test covers keys 0 and 0xFFFFFFFF.
 */
#include "vgobject/uint32hashtable.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <unordered_map>

namespace {
// A global is used because passAllPointers takes a plain function with only the value as argument.
std::multiset<uintptr_t> *g_seen;
void collect(void *v) { g_seen->insert(reinterpret_cast<uintptr_t>(v)); }
uint32_t constantHash(uint32_t) { return 7; }
} // namespace

TEST(INUInt32HashTable, AgainstAModel)
{
    for (auto hash : {static_cast<INUInt32HashTable::HashFunction>(nullptr), &constantHash}) {
        for (uint32_t capacity : {0u, 1u, 3u, 64u}) {
            INUInt32HashTable table(capacity, hash);
            std::unordered_map<uint32_t, uintptr_t> model;
            // The seed depends only on the capacity, so each run repeats the same steps.
            std::mt19937 rng(capacity + 11);
            for (int step = 0; step < 3000; ++step) {
                // Small key space so that hits, duplicates and removals all occur.
                uint32_t key = (rng() % 4 == 0) ? rng() : rng() % 97;
                // Setting the low bit keeps every value nonzero, so no stored value is a null
                // pointer.
                uintptr_t value = rng() | 1;
                switch (rng() % 3) {
                case 0: {
                    bool fresh = model.count(key) == 0;
                    // Adding a key that is already present fails and keeps the old value, so the
                    // model is left unchanged.
                    EXPECT_EQ(fresh, table.addEntry(key, reinterpret_cast<void *>(value)));
                    if (fresh)
                        model[key] = value;
                    break;
                }
                case 1:
                    EXPECT_EQ(model.erase(key) == 1, table.removeEntry(key));
                    break;
                default: {
                    void *got = nullptr;
                    bool found = table.getValueFromKey(key, got);
                    ASSERT_EQ(model.count(key) == 1, found);
                    if (found) {
                        EXPECT_EQ(model[key], reinterpret_cast<uintptr_t>(got));
                    }
                }
                }
                ASSERT_EQ(model.size(), table.getCount());
            }
            // Multisets are used because two keys may hold the same value.
            std::multiset<uintptr_t> seen, expected;
            g_seen = &seen;
            table.passAllPointers(collect);
            for (auto &kv : model)
                expected.insert(kv.second);
            EXPECT_EQ(expected, seen);
        }
    }
}

TEST(INUInt32HashTable, ExtremeKeys)
{
    INUInt32HashTable table(4);
    int a, b;
    EXPECT_TRUE(table.addEntry(0, &a));
    EXPECT_TRUE(table.addEntry(0xFFFFFFFFu, &b));
    EXPECT_FALSE(table.addEntry(0, &b));
    void *v = nullptr;
    ASSERT_TRUE(table.getValueFromKey(0, v));
    EXPECT_EQ(&a, v);
    ASSERT_TRUE(table.getValueFromKey(0xFFFFFFFFu, v));
    EXPECT_EQ(&b, v);
    // A null callback with entries present is passed, and the test expects it to be tolerated.
    table.passAllPointers(nullptr);
}

// The SIM settings reader over a map of configuration keys, and the operation queue
// against a model.
#include "configuration_interface.h"
#include "manager_support.h"
#include "ring_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

// Each case stores its value under "sim.1.<key>", reads it for slot 3 and SIM 1, and checks the
// returned flag, the text or mode written back, and that the backend was asked for exactly that
// one key.
TEST(SimSettings, KeysOfTheSimAreReadAsTheTableSays)
{
    struct Case {
        const char *key;   // value given for SIM 1 ("" with missing: the key is absent)
        const char *value;
        // When true, nothing is stored under the SIM 1 key, so the read finds no entry; the row's
        // value is then unused.
        bool missing;
        bool result;       // what the read returns
        const char *out;   // text read, or the mode for regmode, "-" for protection
    } cases[] = {
        {"protection", "1", false, true, "-"},
        {"protection", "0", false, false, "-"},
        {"protection", "2", false, false, "-"},
        {"protection", "yes", false, false, "-"},
        {"protection", "", true, false, "-"},
        {"pincode", "1234", false, true, "1234"},
        {"pincode", "", true, false, ""},
        {"pukcode", "12345678 \n", false, true, "12345678 \n"},
        {"pukcode", "", true, false, ""},
        {"gateway", "+491710760000", false, true, "+491710760000"},
        {"gateway", "", true, false, ""},
        {"lai", "26201", false, true, "26201"},
        {"lai", "", true, true, ""},
        {"regmode", "1", false, true, "1"},
        {"regmode", "5", false, true, "2"},
        {"regmode", "-1", false, true, "2"},
        {"regmode", "", true, true, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        cwtest::MapBackend backend;
        std::string key = std::string("sim.1.") + c.key;
        if (!c.missing)
            backend.values[key] = c.value;
        // A value for SIM 0 under the same key makes a read that used the wrong SIM index return
        // "other SIM" and fail the comparison.
        backend.values[std::string("sim.0.") + c.key] = "other SIM";
        ConfigurationInterface reader(&backend);
        EXPECT_TRUE(reader.open());
        // The prefilled "stale" and mode 9 reveal whether a read writes its output. For example,
        // absent pincode and lai both expect "", so the text is cleared even when pincode returns
        // false.
        String text("stale");
        int mode = 9;
        bool result;
        std::string k = c.key;
        if (k == "protection")
            result = reader.protection(3, 1);
        else if (k == "pincode")
            result = reader.pincode(3, 1, text);
        else if (k == "pukcode")
            result = reader.pukcode(3, 1, text);
        else if (k == "gateway")
            result = reader.gateway(3, 1, text);
        else if (k == "lai")
            result = reader.lai(3, 1, text);
        else
            result = reader.regmode(3, 1, mode);
        EXPECT_EQ(c.result, result);
        if (k == "regmode") {
            // The table's regmode rows map 1 to 1, both 5 and -1 to 2, and an absent key to 0 with
            // a true result.
            EXPECT_EQ(std::stoi(c.out), mode);
        } else if (k != "protection") {
            EXPECT_EQ(std::string(c.out), text.std());
        }
        // The slot does not enter the key.
        EXPECT_EQ(std::vector<std::string>{key}, backend.asked);
    }
}

// With SIM index -1, every reader returns false, leaves its output as it was and never queries the
// backend, even though "sim.-1.pincode" is stored.
TEST(SimSettings, NegativeSimIndexReadsNothing)
{
    cwtest::MapBackend backend;
    backend.values["sim.-1.pincode"] = "1234";
    ConfigurationInterface reader(&backend);
    String pin("kept"), puk("kept"), smsc("kept"), lai("26201");
    int mode = 1;
    EXPECT_FALSE(reader.protection(0, -1));
    EXPECT_FALSE(reader.pincode(0, -1, pin));
    EXPECT_FALSE(reader.pukcode(0, -1, puk));
    EXPECT_FALSE(reader.gateway(0, -1, smsc));
    EXPECT_FALSE(reader.lai(0, -1, lai));
    EXPECT_FALSE(reader.regmode(0, -1, mode));
    EXPECT_EQ("kept", pin.std());
    EXPECT_EQ("kept", puk.std());
    EXPECT_EQ("kept", smsc.std());
    EXPECT_EQ("26201", lai.std());
    EXPECT_EQ(1, mode);
    EXPECT_TRUE(backend.asked.empty());
}

// The table's rows: 5 and 8 give 7 usable entries, 9 gives 15, 2 gives 1, and both 1 and 0 give
// none.
TEST(RingQueue, HoldsOneFewerThanItsRoundedSizeInOrder)
{
    struct Case {
        uint32_t requested;
        uint32_t usable;
    } cases[] = {{8, 7}, {5, 7}, {9, 15}, {2, 1}, {1, 0}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        RingQueue<int> q(c.requested);
        // One more element than usable, so the push that must fail has its own distinct address.
        std::vector<int> items(c.usable + 1);
        for (uint32_t i = 0; i < c.usable; ++i)
            EXPECT_EQ(&items[i], q.push(&items[i]));
        // push returns the pointer it stored, or nullptr when no slot is free.
        EXPECT_EQ(nullptr, q.push(&items[c.usable])); // full
        for (uint32_t i = 0; i < c.usable; ++i)
            EXPECT_EQ(&items[i], q.pop());
        EXPECT_TRUE(q.isEmpty());
        EXPECT_EQ(nullptr, q.pop());
    }
}

// Over 1000 steps, roughly two pushes to every pop go against a deque capped at 7 entries (8 minus
// one), so the indices wrap the 8 slots many times.
TEST(RingQueue, BehavesLikeABoundedDequeOverManyWraps)
{
    // A fixed seed makes every run take the same push/pop sequence.
    std::mt19937 rng(24);
    RingQueue<int> q(8);
    std::deque<int *> model;
    std::vector<int> items(1000);
    for (int i = 0; i < 1000; ++i) {
        if (rng() % 3 != 0) {
            int *pushed = q.push(&items[i]);
            if (model.size() < 7) {
                EXPECT_EQ(&items[i], pushed);
                model.push_back(&items[i]);
            } else {
                EXPECT_EQ(nullptr, pushed);
            }
        } else {
            int *popped = q.pop();
            if (model.empty()) {
                EXPECT_EQ(nullptr, popped);
            } else {
                EXPECT_EQ(model.front(), popped);
                model.pop_front();
            }
        }
        // ASSERT stops at the first step where emptiness disagrees, and the message names that
        // step.
        ASSERT_EQ(model.empty(), q.isEmpty()) << "step " << i;
    }
}

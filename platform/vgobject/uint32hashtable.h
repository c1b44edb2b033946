// Hash table from a 32-bit key to a pointer. The table does not own the values.
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

class INUInt32HashTable {
public:
    typedef uint32_t (*HashFunction)(uint32_t key);

    // capacity is rounded up to a power of two buckets (at least 1); hash 0 selects the
    // default hash function. The number of entries is not limited by the capacity.
    explicit INUInt32HashTable(uint32_t capacity, HashFunction hash = nullptr);
    ~INUInt32HashTable();
    INUInt32HashTable(const INUInt32HashTable &) = delete;
    INUInt32HashTable &operator=(const INUInt32HashTable &) = delete;

    // Enters value under key; false when the key is already present (the table keeps the
    // first value) or memory runs out.
    bool addEntry(uint32_t key, void *value);
    // true and value when key is present.
    bool getValueFromKey(uint32_t key, void *&value) const;
    // Removes key; false when it was not there.
    bool removeEntry(uint32_t key);
    // Calls fn with every value (in no particular order).
    void passAllPointers(void (*fn)(void *value)) const;
    uint32_t getCount() const { return count_; }

    static uint32_t defaultHash(uint32_t key);

private:
    struct Entry {
        uint32_t key;
        void *value;
        Entry *next;
    };
    std::vector<Entry *> buckets_;
    HashFunction hash_;
    uint32_t count_ = 0;

    size_t bucketOf(uint32_t key) const { return hash_(key) & (buckets_.size() - 1); }
};

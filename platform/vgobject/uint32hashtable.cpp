/*
 * Maps 32-bit keys to caller-owned pointers in a table of chained buckets. The bucket count is a
 * power of two, so bucketOf can mask the hash instead of dividing. addEntry refuses duplicates by
 * calling getValueFromKey first, then pushes the new entry onto the head of its chain. removeEntry
 * and the destructor free only the entries, never the values they point to.
 */
#include "vgobject/uint32hashtable.h"
#include "vgobject/objstring.h"

#include <new>

uint32_t INUInt32HashTable::defaultHash(uint32_t key)
{
    // A 32-bit integer mix, so that SPIs with equal low bits spread over the buckets.
    key ^= key >> 16;
    key *= 0x7feb352du;
    key ^= key >> 15;
    key *= 0x846ca68bu;
    key ^= key >> 16;
    return key;
}

INUInt32HashTable::INUInt32HashTable(uint32_t capacity, HashFunction hash) : hash_(hash ? hash : defaultHash)
{
    // For example, a capacity of 100 gives 128 buckets. A result of 0, or one above 65536, falls
    // back to 65536 buckets.
    uint32_t n = nextHigherPowerOf2(capacity);
    if (n == 0 || n > 65536)
        n = 65536;
    buckets_.assign(n, nullptr);
}

INUInt32HashTable::~INUInt32HashTable()
{
    for (Entry *e : buckets_)
        while (e) {
            Entry *next = e->next;
            delete e;
            e = next;
        }
}

bool INUInt32HashTable::addEntry(uint32_t key, void *value)
{
    void *existing;
    // The first value stays and a second add of the same key fails, so replacing a value takes
    // removeEntry followed by addEntry.
    if (getValueFromKey(key, existing))
        return false;
    Entry *e = new (std::nothrow) Entry{key, value, nullptr};
    if (!e)
        return false;
    size_t b = bucketOf(key);
    e->next = buckets_[b];
    buckets_[b] = e;
    ++count_;
    return true;
}

bool INUInt32HashTable::getValueFromKey(uint32_t key, void *&value) const
{
    for (Entry *e = buckets_[bucketOf(key)]; e; e = e->next)
        if (e->key == key) {
            value = e->value;
            return true;
        }
    return false;
}

bool INUInt32HashTable::removeEntry(uint32_t key)
{
    // Walking a pointer to the link, not to the entry, lets a chain head and a middle entry be
    // unlinked by the same assignment.
    Entry **link = &buckets_[bucketOf(key)];
    for (Entry *e = *link; e; link = &e->next, e = e->next)
        if (e->key == key) {
            *link = e->next;
            delete e;
            --count_;
            return true;
        }
    return false;
}

void INUInt32HashTable::passAllPointers(void (*fn)(void *value)) const
{
    if (!fn)
        return;
    for (Entry *e : buckets_)
        for (; e; e = e->next)
            fn(e->value);
}

/*
 * Keeps one credential record per SPI, an authentication type plus a private copy of the key, in
 * an INUInt32HashTable keyed by SPI. init creates the table and must come before add. find returns
 * the stored record or null. clear and the destructor wipe each key, then free every record and
 * the table.
 */
#include "anchorhost.h"

#include <cstring>
#include <new>
#include <syslog.h>

namespace {

void freeCredentials(void *value)
{
    Credentials *c = static_cast<Credentials *>(value);
    if (c->key) {
        // The volatile pointer keeps the compiler from dropping the zeroing stores before delete.
        volatile uint8_t *p = c->key;
        for (uint32_t i = 0; i < c->keyLength; ++i)
            p[i] = 0;
    }
    delete[] c->key;
    delete c;
}

} // namespace

AnchorHostCredentialStore::~AnchorHostCredentialStore() { clear(); }

bool AnchorHostCredentialStore::init(uint32_t capacity)
{
    clear();
    table_ = new (std::nothrow) INUInt32HashTable(capacity, nullptr);
    return table_ != nullptr;
}

bool AnchorHostCredentialStore::add(uint32_t spi, uint32_t authType, const uint8_t *key, uint32_t keyLength)
{
    // An SPI already present is refused, and its stored credentials stay as they are.
    if (find(spi)) {
        syslog(LOG_INFO, "Duplicate SPI:%lx!\n", (unsigned long)spi);
        syslog(LOG_ERR, "Could not add credentials!\n");
        return false;
    }
    Credentials *c = table_ ? new (std::nothrow) Credentials : nullptr;
    // At least one byte is allocated, so a zero-length key still gets its own pointer to free.
    uint8_t *copy = c ? new (std::nothrow) uint8_t[keyLength ? keyLength : 1] : nullptr;
    if (!c || !copy) {
        delete c;
        syslog(LOG_ERR, "Could not add credentials!\n");
        return false;
    }
    if (keyLength)
        std::memcpy(copy, key, keyLength);
    c->spi = spi;
    c->authType = authType;
    c->key = copy;
    c->keyLength = keyLength;
    if (!table_->addEntry(spi, c)) {
        freeCredentials(c);
        syslog(LOG_ERR, "Could not add credentials!\n");
        return false;
    }
    return true;
}

Credentials *AnchorHostCredentialStore::find(uint32_t spi) const
{
    void *value = nullptr;
    if (!table_ || !table_->getValueFromKey(spi, value))
        return nullptr;
    return static_cast<Credentials *>(value);
}

void AnchorHostCredentialStore::clear()
{
    if (!table_)
        return;
    table_->passAllPointers(freeCredentials);
    delete table_;
    table_ = nullptr;
}

// Random module answers handed to the generic driver under every tag, and through the
// log masking.
#include "driver_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ScriptedTransport transport;
    static RecordingObserver observer;
    static TestDriver *driver = [] {
        TestDriver *d = new TestDriver(&transport);
        d->open(&observer, "", 0);
        return d;
    }();
    String reply(reinterpret_cast<const char *>(data), size);
    for (int tag = 0; tag <= 26; ++tag) {
        if (tag == WwanInterfaceHayes::TAG_NETWORK_STATUS)
            continue; // the chain sends commands; its steps are driven below
        driver->response(tag, reply);
    }
    String s;
    hayes::networkCode(reply, s);
    hayes::networkName(reply, s);
    String lac, cid;
    hayes::locationAndCell(reply, lac, cid);
    maskSecrets(reply);
    observer.calls.clear();
    return 0;
}

// Random module answers handed to the generic driver and to the six model drivers under
// every tag, as every answer of their network status chains, registration, service-type
// and temperature queries, to the models' reply rules, and through the log masking.
#include "driver_support.h"

#include "wwan_cellient.h"
#include "wwan_huawei_em770.h"
#include "wwan_huawei_mc509.h"
#include "wwan_huawei_me909.h"
#include "wwan_option.h"
#include "wwan_sierra.h"

#include <cstddef>
#include <cstdint>

namespace {

// Answers every command with the input.
class InputTransport : public ScriptedTransport {
public:
    String reply;
    bool command(const String &, int, String &payload) override
    {
        ++count;
        payload = reply;
        return true;
    }
    int count = 0;
};

int32_t fixedUptime()
{
    return 1000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static InputTransport transport;
    static RecordingObserver observer;
    static WwanInterfaceHayes *drivers[] = {
        new TestDriver(&transport),
        new WwanInterfaceHuaweiEm770(&transport, fixedUptime),
        new WwanInterfaceHuaweiMe909("me909s-120\n", &transport),
        new WwanInterfaceHuaweiMe909("mu609\n", &transport),
        new WwanInterfaceSierraWirelessMcxxxx(&transport),
        new WwanInterfaceOptionGtmxxx(&transport),
        new WwanInterfaceHuaweiMc509(&transport),
        new WwanInterfaceCellientMPN200(&transport),
    };
    static bool opened = [] {
        for (WwanInterfaceHayes *d : drivers)
            d->open(&observer, "", 0);
        return true;
    }();
    (void)opened;
    String reply(reinterpret_cast<const char *>(data), size);
    transport.reply = reply;
    for (WwanInterfaceHayes *d : drivers) {
        for (int tag = 0; tag <= 26; ++tag) {
            if (tag == WwanInterfaceHayes::TAG_NETWORK_STATUS)
                continue; // the chain is driven below
            d->response(tag, reply);
        }
        d->response(model::TAG_SERVICE_TYPE_FIRST_QUERY, reply);
        // Every answer of the chain and of the registration queries is the input.
        d->networkStatus(0, String());
        d->registrationState();
        d->updateServiceType(wwan::REQ_AUTOMATIC);
        // The Option driver's second service-type stage and its low-power recovery.
        d->queryServiceType();
        for (int i = 0; i < 7; ++i)
            d->queryTemperature();
    }
    String s, rsrp, rsrq, sinr;
    hayes::networkCode(reply, s);
    hayes::networkName(reply, s);
    String lac, cid;
    hayes::locationAndCell(reply, lac, cid);
    me909::lteQuality(reply, rsrp, rsrq, sinr);
    sierra::lteStatus(reply, lac, cid, rsrp, rsrq, sinr);
    sierra::gsmInfo(reply, s, lac, cid);
    int v[4];
    model::scanIntegers(reply, v, 4);
    maskSecrets(reply);
    observer.calls.clear();
    transport.requests.clear();
    transport.timeouts.clear();
    return 0;
}

// roam-client: the Mobile IP mobile node of the router.
#pragma once

#include "tunnel_controller.h"
#include "vgobject/configdaemonclient.h"
#include "vgobject/statusinterface.h"

// Ties one tunnel's TunnelController to the config daemon and to the status directory with its
// FIFOs.
class RoamClient : public TunnelControllerObserver, public StatusFifoObserver {
public:
    explicit RoamClient(uint32_t tunnelNumber, ConfigDaemonBackend *backend = nullptr);
    ~RoamClient() override;

    void stateChanged(uint32_t state) override;
    virtual void onFifoData(int id);
    void statusFifoData(int id, const char *data, int length) override;

    bool setup();
    bool configure();
    void runHooks();

    TunnelController *getController() const { return controller_; }
    bool isEnabled() const { return enabled_; }

private:
    bool fail(const char *message);

    uint32_t tunnelNumber_;
    TunnelController *controller_ = nullptr;
    // Nonzero only while the tunnel's configured status is on; the "register" FIFO is ignored
    // while it is 0.
    uint8_t enabled_ = 0;
    // 0 means the FIFO was not set up; setup fails unless both FIFOs are nonzero.
    int configureFifo_ = 0;
    int registerFifo_ = 0;
    StatusInterface status_;
    // May be null and is passed unchanged to ConfigDaemonClient.
    ConfigDaemonBackend *backend_;
};

/*
 * Sets each part of the application configuration to its start values, and creates the single
 * AppState_S of the process on the first call to App(), whose constructor applies these resets.
 */
#include "app_state.h"

#include <cstring>

void LineCnf_S::Reset()
{
    bitRateIdx = 13;        // 19200 bit/s
    dataBitsCode = 4;       // 8 data bits
    parity = 0;
    stopBits = 1;
    handshake = 0;
    device = "/dev/ttyS1";
    sccNo = 1;
    idle = 5;
    frameSize = 1600;
    breakLen = 1000;
    physType = 0;
    comProtType = 2;
    ownUdpPort = 8881;
    reserved = 1;
}

void EthCnf_S::Reset()
{
    // Zeroing the whole struct first also clears the reserved bytes and every field not set below.
    std::memset(this, 0, sizeof *this);
    TcpCnMax = 5;
    TcpDCloseMax = 1;
    sockTimeout = 30;
}

void LanIf_S::Reset()
{
    std::memset(this, 0, sizeof *this);
}

void AppCnf_S::Reset()
{
    appNo = APP_NONE;
    portOffset = 0;
    admPort = 0;
    lpPort = 0;
    monPort = 0;
    svcPort = 0;
    bcastCounter = 0;
    line.Reset();
    udpPortBase = 0;
    eth.Reset();
    for (auto &f : files)
        f[0] = '\0';
    ownId = 0;
    lan.Reset();
}

void Verbosity_S::Reset()
{
    schedPrio = 0;
    reserved = 0;
    failedAllocs = 0;
    for (MonSet_S &m : mon)
        Mon_init(&m);
}

AppState_S::AppState_S() : terminate(0), names(kxCnfFileNames()), progName(nullptr)
{
    cnf.Reset();
    syslogIdent[0] = '\0';
    verb.Reset();
}

AppState_S &App()
{
    // A function-local static is built on the first call and is the same object on every later
    // call.
    static AppState_S app;
    return app;
}

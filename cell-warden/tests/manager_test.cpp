// The module manager in a real libevent loop with a scripted driver: set-up and
// teardown, the queue, the status operations, the poll and its timer, the FIFOs, and the
// guard that lets only the current run end.
#include "manager_support.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using ManagerTest = cwtest::SlotTest;
using cwtest::kDir;

// make() must create both FIFOs and the persistent counter directory and leave the manager idle.
// Destroying the manager must then delete the driver and remove the FIFOs.
TEST_F(ManagerTest, SetUpMakesTheTreesAndFifosAndTeardownRemovesThem)
{
    bool destroyed = false;
    driver->destroyed = &destroyed;
    make();
    struct stat st;
    for (const char *fifo : {"configure", "networkStatusRequest"}) {
        // lstat, not stat: a symlink pointing at a FIFO would not pass S_ISFIFO here.
        ASSERT_EQ(0, ::lstat(root.at(std::string(kDir) + fifo).c_str(), &st)) << fifo;
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    EXPECT_TRUE(root.exists("/etc/nvstatus/cell-warden/wwan0"));
    EXPECT_TRUE(log.has("wwan0: Setup successful!"));
    EXPECT_EQ(WwanModuleManager::OP_IDLE, m->currentOperation());
    // The destroyed flag being set shows that the manager, not the Slot, owns the driver after
    // setup().
    m.reset();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(root.exists(std::string(kDir) + "configure"));
    EXPECT_FALSE(root.exists(std::string(kDir) + "networkStatusRequest"));
}

TEST_F(ManagerTest, FailedSetUpDestroysTheDriver)
{
    bool destroyed = false;
    driver->destroyed = &destroyed;
    // A regular file where the status directory must go makes setup() fail.
    root.write("/tmp/status/cell-warden", "a file where the directory should be\n");
    m.reset(new WwanModuleManager(0, &config));
    // Set by hand because make() is not used here: its ASSERT_TRUE on setup() would stop the test.
    // The flag keeps Slot's destructor from deleting the driver the manager already destroyed.
    handedOver = true;
    EXPECT_FALSE(m->setup(driver));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(nullptr, m->driver());
    EXPECT_TRUE(log.has("wwan0: Setup failed!"));
}

TEST_F(ManagerTest, FullQueueRefusesWhileAnOperationRunsAndKeepsWhatWasQueued)
{
    // The silent reply keeps the registration request current, so every following schedule goes
    // into the queue.
    driver->queue("registrationState", cwtest::reply(cwtest::Reply::Silent));
    make();
    ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_REGISTRATION, String()));
    EXPECT_EQ("registrationStatusRequest", key("currentOperation"));
    const int queued[] = {4, 5, 6, 2, 7, 4, 5};
    for (int op : queued)
        EXPECT_TRUE(m->scheduleOperation(op, String())) << op;
    // Seven operations fit behind the running one; the eighth is refused and logged once.
    EXPECT_FALSE(m->scheduleOperation(6, String()));
    EXPECT_EQ(1u, log.count("wwan0: Could not schedule operation!"));
    // Cleared so that the list holds only what the queued operations send once the registration
    // ends.
    driver->calls.clear();
    driver->deliver("registrationState", cwtest::answer(wwan::REG_ROAMING));
    // Each queued number produced the call at the same position, in order, with duplicates kept.
    // Two entries ran the signal and service-type requests twice.
    EXPECT_EQ((std::vector<std::string>{"signalStrength", "queryServiceType",
                                        "queryTemperature", "networkStatus 0",
                                        "updateServiceType -1", "signalStrength",
                                        "queryServiceType"}),
              driver->calls);
    EXPECT_EQ("registeredRoaming", key("registrationState"));
    EXPECT_EQ("idle", key("currentOperation"));
}

TEST_F(ManagerTest, PollPublishesInOrderAndComesBackEveryFifteenSeconds)
{
    make();
    ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_CONFIG, String()));
    EXPECT_EQ("finished", key("configState"));
    // The poll follows the configuration at once.
    long left = cwtest::timerLeftMs(m->pollTimer());
    EXPECT_GE(left, -50);
    EXPECT_LE(left, 200);
    driver->calls.clear();
    // Running the loop lets the poll fire. The poll asks registration, signal, service type, the
    // network-status chain and temperature in that order, then calls updateServiceType with 6.
    cwtest::runLoop(100);
    EXPECT_EQ((std::vector<std::string>{"registrationState", "signalStrength",
                                        "queryServiceType", "networkStatus 0",
                                        "queryTemperature", "updateServiceType 6"}),
              driver->calls);
    EXPECT_EQ("registeredInHomeNetwork", key("registrationState"));
    EXPECT_EQ("-71", key("rssi"));
    EXPECT_EQ("lte", key("serviceType"));
    EXPECT_EQ("41", key("temperature"));
    EXPECT_EQ("finished", key("networkStatusRequestState"));
    EXPECT_EQ("26201", key("currentNetworkLAI"));
    EXPECT_EQ("Example Net", key("currentNetworkName"));
    EXPECT_EQ("1A2B", key("currentNetworkLAC"));
    EXPECT_EQ("01C3D4E5", key("currentNetworkCID"));
    EXPECT_EQ("-95", key("currentNetworkRSRP"));
    EXPECT_EQ("-11", key("currentNetworkRSRQ"));
    EXPECT_EQ("13", key("currentNetworkSINR"));
    EXPECT_EQ("idle", key("currentOperation"));
    EXPECT_TRUE(log.has("wwan0: new CellId is 01C3D4E5"));
    // When the round ends, the timer is re-armed for about fifteen seconds.
    left = cwtest::timerLeftMs(m->pollTimer());
    EXPECT_GT(left, 14000);
    EXPECT_LE(left, 15200);

    // Next round: an empty temperature keeps the old one; requests that are not sent
    // clear their keys; a failed network status publishes what came and "failed".
    driver->set("queryTemperature", cwtest::answer(0, ""));
    driver->set("signalStrength", cwtest::reply(cwtest::Reply::Refuse));
    driver->set("queryServiceType", cwtest::reply(cwtest::Reply::Refuse));
    driver->set("registrationState", cwtest::reply(cwtest::Reply::Refuse));
    // Result 0 marks the status as failed. Only the first field is filled, so the LAI is still
    // published and the cell ID becomes empty.
    driver->set("networkStatus", cwtest::answer(0, "26201||||||"));
    // fireTimer runs the poll synchronously. Every reply is Answer or Refuse, so the round has
    // finished when it returns.
    ASSERT_TRUE(cwtest::fireTimer(m->pollTimer()));
    EXPECT_EQ("41", key("temperature"));
    EXPECT_EQ("", key("rssi"));
    EXPECT_EQ("", key("serviceType"));
    EXPECT_EQ("", key("registrationState"));
    EXPECT_EQ("failed", key("networkStatusRequestState"));
    EXPECT_EQ("26201", key("currentNetworkLAI"));
    EXPECT_EQ("", key("currentNetworkCID"));
    EXPECT_TRUE(log.has("wwan0: signal strength request failed"));
    EXPECT_TRUE(log.has("wwan0: service type request failed"));
    EXPECT_TRUE(log.has("wwan0: registration request failed"));
    EXPECT_EQ("idle", key("currentOperation"));

    // A network status request that is not sent clears the seven keys.
    driver->set("networkStatus", cwtest::reply(cwtest::Reply::Refuse));
    // Scheduled directly rather than by the poll, a refused request still clears the network keys
    // and marks the request failed.
    ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_NETWORK_STATUS, String()));
    EXPECT_EQ("", key("currentNetworkLAI"));
    EXPECT_EQ("failed", key("networkStatusRequestState"));
}

TEST_F(ManagerTest, FifoRequestsDuringAConfigurationWaitForItsEnd)
{
    // The busy SIM makes the configuration wait on the step timer, about one second. The retry
    // then gets the standing SIM_READY.
    driver->queue("querySimStatus", cwtest::answer(wwan::SIM_BUSY));
    make();
    ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_CONFIG, String()));
    EXPECT_EQ("config", key("currentOperation"));
    long left = cwtest::timerLeftMs(m->stepTimer());
    EXPECT_GT(left, 900);
    EXPECT_LE(left, 1200);
    // Both FIFO requests arrive while the configuration is still current. Neither may start: the
    // only initModem so far is the first configuration's own.
    writeFifo("networkStatusRequest", "now");
    cwtest::runLoop(50);
    writeFifo("configure", "1\n");
    cwtest::runLoop(50);
    EXPECT_EQ(0u, driver->count("networkStatus"));
    EXPECT_EQ(1u, driver->count("initModem"));
    EXPECT_EQ("config", key("currentOperation"));
    EXPECT_EQ("inProgress", key("configState"));

    driver->calls.clear();
    // Firing the step timer retries the SIM query. The first configuration runs to its end, then
    // the waiting status request runs, then the second configuration.
    ASSERT_TRUE(cwtest::fireTimer(m->stepTimer()));
    // The configuration ends, the network status request runs, then the second
    // configuration: exactly one more.
    ASSERT_GE(driver->calls.size(), 3u);
    EXPECT_EQ("querySimStatus", driver->calls.front());
    // Gives the index of the first matching call. A missing call gives calls.size(), which places
    // it after every present call.
    auto at = [&](const std::string &call) {
        return std::find(driver->calls.begin(), driver->calls.end(), call) -
               driver->calls.begin();
    };
    EXPECT_LT(at("iccid"), at("networkStatus 0"));
    EXPECT_LT(at("networkStatus 0"), at("initModem"));
    EXPECT_EQ(1u, driver->count("networkStatus"));
    EXPECT_EQ(1u, driver->count("initModem"));
    EXPECT_EQ("finished", key("configState"));
    EXPECT_EQ("idle", key("currentOperation"));
    // After the second configuration no third one may start, even with the loop running.
    cwtest::runLoop(100);
    EXPECT_EQ(1u, driver->count("initModem"));
}

TEST_F(ManagerTest, UnknownOperationEndsAtOnceAndTheNextStarts)
{
    make();
    // An operation number with no handler leaves no call behind and the manager idle, so the queue
    // keeps moving.
    ASSERT_TRUE(m->scheduleOperation(42, String()));
    EXPECT_EQ("idle", key("currentOperation"));
    EXPECT_TRUE(driver->calls.empty());
    driver->queue("registrationState", cwtest::reply(cwtest::Reply::Silent));
    ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_REGISTRATION, String()));
    // Operation 0 waits between registration and signal. The signal request behind it must still
    // run exactly once.
    ASSERT_TRUE(m->scheduleOperation(0, String()));
    ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_SIGNAL, String()));
    driver->deliver("registrationState", cwtest::answer(wwan::REG_HOME));
    EXPECT_EQ(1u, driver->count("signalStrength"));
    EXPECT_EQ("-71", key("rssi"));
    EXPECT_EQ("idle", key("currentOperation"));
}

// A driver that reports and then also returns false, or reports twice, ends its own run
// only: the operation that started meanwhile stays current.
TEST_F(ManagerTest, LateSecondEndingsLeaveTheNextOperationAlone)
{
    struct Case {
        const char *name;
        cwtest::Reply::Mode mode;
    } cases[] = {{"reports then fails", cwtest::Reply::FailedTwice},
                 {"reports twice", cwtest::Reply::Twice}};
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round's m.reset() deleted its driver, so each further round needs a fresh
        // one for make() to hand over.
        if (!first)
            driver = new cwtest::ScriptedDriver();
        first = false;
        make();
        // The silent status request keeps the three following operations queued until the test
        // delivers its answer.
        driver->queue("networkStatus", cwtest::reply(cwtest::Reply::Silent));
        driver->queue("registrationState", cwtest::reply(c.mode, wwan::REG_HOME));
        driver->queue("signalStrength", cwtest::reply(cwtest::Reply::Silent));
        ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_NETWORK_STATUS, String()));
        ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_REGISTRATION, String()));
        ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_SIGNAL, String()));
        ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_SERVICE_TYPE, String()));
        // Ending the status request lets registration run. Its reply ends registration once, and
        // the silent signal request becomes current. The second ending, whether the false return
        // or the repeated report, must leave the signal request current.
        driver->deliver("networkStatus", cwtest::answer(1, "26201"));
        EXPECT_EQ("signalStrengthRequest", key("currentOperation"));
        EXPECT_EQ(WwanModuleManager::OP_SIGNAL, m->currentOperation());
        EXPECT_EQ("registeredInHomeNetwork", key("registrationState"));
        // The service-type request must still wait behind the signal request.
        EXPECT_EQ(0u, driver->count("queryServiceType"));
        driver->deliver("signalStrength", cwtest::answer(-80));
        EXPECT_EQ(1u, driver->count("queryServiceType"));
        EXPECT_EQ("idle", key("currentOperation"));
        m.reset();
    }
}

// The same for a configuration: a failed PIN exchange fails it in the callback, and the
// false return that follows logs the step's line but ends nothing more.
TEST_F(ManagerTest, FailedExchangeEndsAConfigurationOnce)
{
    config.values["sim.1.pincode"] = "1234";
    // The first SIM answer is busy, so the real work starts when the step timer fires. The second
    // answer asks for the PIN, which comes from the backend key above.
    driver->queue("querySimStatus", cwtest::answer(wwan::SIM_BUSY));
    driver->queue("querySimStatus", cwtest::answer(wwan::SIM_PIN));
    driver->queue("unlockPin", cwtest::reply(cwtest::Reply::FailedTwice, wwan::PIN_FAILED));
    driver->queue("signalStrength", cwtest::reply(cwtest::Reply::Silent));
    make();
    ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_CONFIG, String()));
    ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_SIGNAL, String()));
    // The retry runs synchronously up to the failed unlock. The queued signal request then starts
    // and stays current, because its reply is silent.
    ASSERT_TRUE(cwtest::fireTimer(m->stepTimer()));
    EXPECT_EQ("failed", key("configState"));
    EXPECT_EQ("pin", key("simStatus"));
    EXPECT_EQ(1u, log.count("wwan0: Configuration failed!"));
    EXPECT_EQ(1u, log.count("wwan0: Unlocking sim1 with PIN failed!"));
    EXPECT_EQ("signalStrengthRequest", key("currentOperation"));
    EXPECT_EQ(WwanModuleManager::OP_SIGNAL, m->currentOperation());
}

// The configuration's own exchanges after a failed step 1 still fill the keys, but cannot
// turn the failure into "finished".
TEST_F(ManagerTest, FailedInitialisationStaysFailed)
{
    // With step 1 refused, the configuration is marked failed, but its later exchanges still run
    // once each and fill their keys.
    driver->set("initModem", cwtest::reply(cwtest::Reply::Refuse));
    make();
    ASSERT_TRUE(m->scheduleOperation(WwanModuleManager::OP_CONFIG, String()));
    EXPECT_EQ("failed", key("configState"));
    EXPECT_EQ(1u, driver->count("modemInfo"));
    EXPECT_EQ("Example Module LTE", key("modemInfo"));
    EXPECT_EQ("89490200001234567890", key("iccid"));
    EXPECT_FALSE(log.has("wwan0: Configuration finished."));
    EXPECT_EQ("idle", key("currentOperation"));
}

// The KR760 status hubs fed by real SignalR clients linked to the fake KR760's status hubs: each hub hears only
// its own targets (127.0.0.75); a message whose handling throws is dropped with one trace line and the link stays
// (127.0.0.76, 222 and 223, one per row); a hub and its client destroyed while records stream in (127.0.0.77).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/JSON.h"
#include "fake-kr760/FakeKR760.h"
#include "input/NovAtelInputTestSupport.h"
#include "input/RecordingOutputManager.h"
#include "restclient/KR760GNSSHub.h"
#include "restclient/KR760INSHub.h"
#include "restclient/KR760InterferenceHub.h"
#include "restclient/KR760MFInfoHub.h"
#include "restclient/KR760PositionStatusHub.h"
#include "restclient/StatusHubTestSupport.h"
#include "socketcomms/SignalRClient.h"
#include "socketcomms/SocketConfiguration.h"

namespace KR760StatusHubLinksTestFile {

using Halvorn::SocketComms::SignalRClient;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;

namespace {

using namespace std::chrono_literals;

// Upper limit for the waits, not a delay: a wait ends as soon as its condition holds, so a
// generous value costs time only when a test fails.
constexpr auto patience = 20s;

// Shortens the retry pause and the watchdog period and leaves the other timings at their defaults.
SignalRClient::Timing quickLinks() {
    SignalRClient::Timing timing;
    timing.negotiationRetryPause = 20ms;
    timing.watchdogPeriod = 50ms;
    return timing;
}

// A hub with the client that feeds it; the client stops before the hub goes.
template <typename Hub>
struct LinkedHub {
    // The client is given a reference to the hub's message manager, so the hub must exist first.
    // The client starts in the body, when both members are complete, because records may arrive
    // from then on.
    LinkedHub(const std::string& address, InputTest::RecordingOutputManager& output)
        : hub(std::make_unique<Hub>(&output)),
          client(std::make_unique<SignalRClient>(Halvorn::SocketComms::SocketConfiguration(address, 80),
                                                 std::string(Hub::hubPath), *hub->getMessageManager(), quickLinks())) {
        client->start();
    }
    ~LinkedHub() { close(); }
    // May run twice, once by hand and once from the destructor: after the first call both pointers
    // are null, the check skips the stop and the resets do nothing. The client is stopped and
    // destroyed first because it feeds the message manager of the hub.
    void close() {
        if (client) client->stop();
        client.reset();
        hub.reset();
    }

    // Must stay declared before the client: members are initialised in this order, and the
    // client's initialiser dereferences this pointer.
    std::unique_ptr<Hub> hub;
    std::unique_ptr<SignalRClient> client;
};

// A target name and its argument as JSON text, parsed at the time of sending. The tests pick
// entries of the list below by index, such as 1 for SecGnss and 8 for UhfInfo, so a new entry
// belongs at the end unless those indexes are changed too.
struct Message {
    const char* target;
    const char* argument;
};

// One valid message of every target; the calls each makes.
const std::vector<Message> everyTarget{
    {"Gnss", R"({"GPS":{}})"},
    {"SecGnss", R"({"GPS":{"NumberOfUsedSats":4},"GLO":{"NumberOfUsedSats":0},"BDS":{"NumberOfUsedSats":0},)"
                R"("GAL":{"NumberOfUsedSats":0},"QZSS":{"NumberOfUsedSats":0},"HDOP":1.5,"VDOP":2,"PDOP":2.5})"},
    {"Position", R"({"SolType":6,"SolStatus":0,"Latitude":0,"Longitude":0,"Height":12.5,"Heading":0,)"
                 R"("HeadingAvailable":false,"HeadingSD":0,"UTCTime":"","TwoDStdDev":0.5,"INSAided":false,)"
                 R"("RTKAvailable":true,"DGNSSAvailable":false,"PPPAvailable":false,"RTKId":1,"VerticalSD":0.98})"},
    {"SecPosition", R"({"SolType":1,"SolStatus":2,"Latitude":0,"Longitude":0,"Height":12.5,"Heading":0,)"
                    R"("HeadingAvailable":false,"HeadingSD":0,"UTCTime":"","TwoDStdDev":0.5,"INSAided":false,)"
                    R"("RTKAvailable":true,"DGNSSAvailable":false,"PPPAvailable":false,"RTKId":1,"VerticalSD":0.98})"},
    {"InterferenceStatus", R"({"Interferences":[{"RFPath":3,"CenterFrequency":1227.5,"Severity":2}]})"},
    {"InsData", R"({"Status":3,"Pitch":0,"Roll":0,"Heading":0,"Heave":0.5,"ElpHeight":40,"INS_DetStatus":0})"},
    {"LeverArmCalib", R"({"OffsetType":1,"AxisXOffset":1,"AxisYOffset":2,"AxisZOffset":3,"XUncertainty":0.1,)"
                      R"("YUncertainty":0.2,"ZUncertainty":0.3,"Status":1,"CalibrationCount":2})"},
    {"MfInfo", R"({"BeaconID":7,"SignalStrength":40,"WER":0.5,"SnRatio":20})"},
    {"UhfInfo", R"({"Strength":-90,"LastData":5})"},
};

// Sends the whole list in order on one path, so the hub there also gets the targets that belong to
// the other hubs.
void sendEveryTarget(FakeKR760& receiver, std::string_view path) {
    for (const Message& message : everyTarget) receiver.sendStatus(path, message.target, JSON::parse(message.argument));
}

// Sends every target on the hub's path, then the hub's own last target again as a marker: records of one link
// are handled in order, so once the marker's call is in, every record before it was handled.
template <typename Hub>
void expectOnlyOwnTargets(FakeKR760& receiver, InputTest::RecordingOutputManager& output,
                          std::vector<std::string> ownCalls, const Message& marker) {
    // The expected calls come from this one pass, in list order. The marker must therefore be the
    // hub's own target that stands last in the list, and its call the last one in ownCalls.
    sendEveryTarget(receiver, Hub::hubPath);
    receiver.sendStatus(Hub::hubPath, marker.target, JSON::parse(marker.argument));
    const std::string markerCall = ownCalls.back();
    // Cuts the described call at its bracket, so "setUHFSignal(-90, true)" gives the name
    // "setUHFSignal" to wait for.
    const std::string markerName = markerCall.substr(0, markerCall.find('('));
    // Two calls are needed, one from the full pass and one from the marker. Waiting for one could
    // end before the rest of the list was handled.
    ASSERT_TRUE(output.waitForCount(markerName, 2)) << Hub::hubPath;
    // The marker repeats the last call. The position hub, for instance, must show four calls: the
    // vertical deviation, the height and then the status twice.
    ownCalls.push_back(markerCall);
    EXPECT_EQ(StatusHubTest::describeAll(output), ownCalls) << Hub::hubPath;
}

TEST(KR760StatusHubLinksTest, EachHubHearsOnlyItsOwnTargetsAndNothingAfterItsClientStopped) {
    // Declared before the linked hubs and so destroyed after them; the clients are stopped while
    // the fake still stands.
    FakeKR760 receiver("127.0.0.75");
    InputTest::TemporaryTrace trace;
    // One output per hub, so a call made by the wrong hub lands in a list where it is not
    // expected. They are declared before the hubs, which hold pointers to them.
    InputTest::RecordingOutputManager gnssOutput, positionOutput, interferenceOutput, insOutput, mfOutput;
    LinkedHub<Trelmar::Input::KR760GNSSHub> gnss(receiver.address(), gnssOutput);
    LinkedHub<Trelmar::Input::KR760PositionStatusHub> position(receiver.address(), positionOutput);
    LinkedHub<Trelmar::Input::KR760InterferenceHub> interference(receiver.address(), interferenceOutput);
    LinkedHub<Trelmar::Input::KR760INSHub> ins(receiver.address(), insOutput);
    LinkedHub<Trelmar::Input::KR760MFInfoHub> mf(receiver.address(), mfOutput);
    // Waits until each status hub has its link, since a record sent earlier would have no client
    // to reach. The notify hub is left out because nothing here links to it.
    for (auto path : FakeKR760::hubPaths) {
        if (path != FakeKR760::notifyHub) {
            ASSERT_TRUE(receiver.hub(path).waitForLinks(1, patience)) << path;
        }
    }

    using namespace Trelmar::Input;
    // The count 4 is the sum of the used satellites, 4+0+0+0, and GPS is the one system named
    // because the others are at zero.
    expectOnlyOwnTargets<KR760GNSSHub>(receiver, gnssOutput, {R"(setPositionQuality(4, 1.5, ["GPS"]))"},
                                       everyTarget[1]);
    // The vertical deviation 0.98 comes out as 0.5, which is 0.98 / 1.96. Solution type 6 becomes
    // 0 in the first call, and solution status 2 of the secondary position becomes "Bad".
    expectOnlyOwnTargets<KR760PositionStatusHub>(
        receiver, positionOutput,
        {"setVerticalSD(0.5, 0)", "setSolutionHeight(12.5)", R"(setPositionStatus(0.5, 6, "Bad"))"}, everyTarget[3]);
    expectOnlyOwnTargets<KR760InterferenceHub>(receiver, interferenceOutput, {"setInterference([{1 1227.5 2}])"},
                                               everyTarget[4]);
    expectOnlyOwnTargets<KR760INSHub>(
        receiver, insOutput, {"setINSHeave(0.5)", "setINSEllipsoidHeight(40)", "setINSOffsets({1 1 2 3 0.1 0.2 0.3})"},
        everyTarget[6]);
    expectOnlyOwnTargets<KR760MFInfoHub>(receiver, mfOutput, {"setMFStatus({7 40 0.5 20})", "setUHFSignal(-90, true)"},
                                         everyTarget[8]);
    // Targets of other hubs are skipped silently: had one been treated as an error, it would have
    // left a trace line.
    EXPECT_TRUE(trace.lines().empty());

    // Stopped and destroyed: a new pair on the same path is the only one to hear the next record (a subscription
    // left behind would call into the freed hub).
    gnss.close();
    // Removes the calls of the first pair, so the count below starts from zero.
    gnssOutput.clear();
    LinkedHub<Trelmar::Input::KR760GNSSHub> again(receiver.address(), gnssOutput);
    // The fake counts links since its start, closed ones included, so the new client's link is the
    // second.
    ASSERT_TRUE(receiver.hub(Trelmar::Input::KR760GNSSHub::hubPath).waitForLinks(2, patience));
    receiver.sendStatus(Trelmar::Input::KR760GNSSHub::hubPath, everyTarget[1].target,
                        JSON::parse(everyTarget[1].argument));
    ASSERT_TRUE(gnssOutput.waitForCount("setPositionQuality", 1));
    EXPECT_EQ(gnssOutput.count("setPositionQuality"), 1u);
}

// A record that makes the handling throw, with a piece of the error text that the trace line must
// contain.
struct ThrowingRow {
    const char* name;
    std::string record;
    std::string error;
    const char* address;  // one per row: the rows run side by side
};

class StatusHubErrorLinkTest : public testing::TestWithParam<ThrowingRow> {};

TEST_P(StatusHubErrorLinkTest, DroppedWithOneTraceLineAndTheLinkStays) {
    const ThrowingRow& row = GetParam();
    FakeKR760 receiver(row.address);
    InputTest::TemporaryTrace trace;
    InputTest::RecordingOutputManager output;
    LinkedHub<Trelmar::Input::KR760GNSSHub> gnss(receiver.address(), output);
    auto& hub = receiver.hub(Trelmar::Input::KR760GNSSHub::hubPath);
    ASSERT_TRUE(hub.waitForLinks(1, patience));

    // Sent as raw text because the first two rows need a broken frame, which a target and an
    // argument alone could not express.
    hub.send(row.record);
    // A valid message behind the bad one on the same link. Records are handled in order, so once
    // its call is in, the bad record has been dealt with and its trace line can be counted.
    receiver.sendStatus(Trelmar::Input::KR760GNSSHub::hubPath, everyTarget[1].target,
                        JSON::parse(everyTarget[1].argument));
    ASSERT_TRUE(output.waitForCount("setPositionQuality", 1));
    const auto lines = trace.lines();
    // Asserted rather than expected, because the checks below read the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("KR760 GNSS hub"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(row.error), std::string::npos) << lines[0];
    // One link and one negotiation in total show that the client kept its first link; a reconnect
    // would have raised both counts.
    EXPECT_EQ(hub.linkCount(), 1u);
    EXPECT_EQ(hub.negotiationCount(), 1u);
}

// The first two rows fail while the frame is read, the third inside the handler, where the nested
// BDS object is absent. All three must end in the same single trace line.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatusHubErrorLinkTest,
    testing::Values(ThrowingRow{"TargetAsNumber", R"({"type":1,"target":5,"arguments":[{}]})",
                                "Object is not string type", "127.0.0.76"},
                    ThrowingRow{"ArgumentsAsObject", R"({"type":1,"target":"SecGnss","arguments":{"a":1}})",
                                "Element not array type", "127.0.0.222"},
                    ThrowingRow{"SecGnssWithoutBDS",
                                R"({"type":1,"target":"SecGnss","arguments":[{"GPS":{"NumberOfUsedSats":4},)"
                                R"("GLO":{"NumberOfUsedSats":0},"GAL":{"NumberOfUsedSats":0},)"
                                R"("QZSS":{"NumberOfUsedSats":0},"HDOP":1.5,"VDOP":2,"PDOP":2.5}]})",
                                "BDS", "127.0.0.223"}),
    [](const testing::TestParamInfo<ThrowingRow>& info) { return std::string(info.param.name); });

TEST(KR760StatusHubLinksTest, HubAndClientDestroyedWhileRecordsStreamIn) {
    FakeKR760 receiver("127.0.0.77");
    InputTest::TemporaryTrace trace;
    InputTest::RecordingOutputManager output;
    // Written by the test's thread and read by the sender's loop, hence atomic.
    std::atomic<bool> sending{true};
    // About 100 records a second.
    std::thread sender([&] {
        const JSON argument = JSON::parse(R"({"Strength":-90,"LastData":5})");
        while (sending) {
            receiver.sendStatus(Trelmar::Input::KR760MFInfoHub::hubPath, "UhfInfo", argument);
            std::this_thread::sleep_for(10ms);
        }
    });
    auto& hub = receiver.hub(Trelmar::Input::KR760MFInfoHub::hubPath);
    // The round number doubles as the expected total of links, since each round adds one and
    // closed links still count. The pair is destroyed at the end of the round while the sender
    // goes on, so a record can arrive at any point of the teardown.
    for (std::size_t round = 1; round <= 50; ++round) {
        LinkedHub<Trelmar::Input::KR760MFInfoHub> linked(receiver.address(), output);
        ASSERT_TRUE(hub.waitForLinks(round, patience)) << round;
        // Every other round is torn down as soon as it is linked, the others once a record was handled.
        if (round % 2 == 0) {
            // The output is shared by all rounds, so the wait is for one call more than it holds
            // now.
            ASSERT_TRUE(output.waitForCount("setUHFSignal", output.count("setUHFSignal") + 1));
        }
    }
    // Must come before the join, which would otherwise wait for a loop that does not end.
    sending = false;
    sender.join();
    EXPECT_TRUE(trace.lines().empty());
}

}  // namespace

}  // namespace KR760StatusHubLinksTestFile

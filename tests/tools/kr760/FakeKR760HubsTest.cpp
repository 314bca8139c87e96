// The six SignalR hubs of the fake KR760 on 127.0.0.51:80, followed by the engine's own SignalR client.

#include "fake-kr760/FakeKR760.h"

#include <gtest/gtest.h>

#include <memory>

#include "tools/kr760/HubFollower.h"

namespace FakeKR760HubsTestFile {

using namespace Halvorn::TestPeers;
using Halvorn::String::JSON;
using ToolsTest::HubFollower;

namespace {

using namespace std::chrono_literals;

// Both tests use this address in turn, each with a receiver of its own.
const std::string address = "127.0.0.51";

// Each hub is sent a record that differs from all the others, so one delivered to the wrong
// follower would show up in its text.
TEST(FakeKR760HubsTest, EachHubReachesOnlyTheClientLinkedToIt) {
    FakeKR760 receiver(address);
    std::vector<std::unique_ptr<HubFollower>> followers;
    for (auto path : FakeKR760::hubPaths)
        followers.push_back(std::make_unique<HubFollower>(address, std::string(path)));
    // All links must stand before the first record goes out, or a follower could miss its own.
    for (auto path : FakeKR760::hubPaths) ASSERT_TRUE(receiver.hub(path).waitForLinks(1, 10s)) << path;

    const std::string separator = "\x1e";
    std::vector<std::string> expected;
    // The index ties hubPaths, followers and expected together, so exactly one expected record
    // must be added per pass, in this order.
    for (std::size_t i = 0; i < FakeKR760::hubPaths.size(); ++i) {
        const auto path = FakeKR760::hubPaths[i];
        const JSON argument(JSON::Object{{"hub", JSON(path)}});
        if (path == FakeKR760::notifyHub) {
            // notify takes just a name and wraps it: "RxInfo" arrives as the argument
            // {"RxInfo":true} with the target Notification.
            receiver.notify("RxInfo");
            expected.push_back(R"({"type":1,"target":"Notification","arguments":[{"RxInfo":true}]})" + separator);
        } else {
            receiver.sendStatus(path, "Status" + std::to_string(i), argument);
            // The comparison is by text, so the members must stand in the order the receiver
            // writes them: type, target, arguments.
            expected.push_back(JSON(JSON::Object{{"type", JSON(1)},
                                                 {"target", JSON("Status" + std::to_string(i))},
                                                 {"arguments", JSON(JSON::Array{argument})}})
                                   .toString() +
                               separator);
        }
    }
    // Checked only after every hub has sent. Waiting finds the follower's own record, and the
    // equality then rules out anything else received up to that point.
    for (std::size_t i = 0; i < followers.size(); ++i) {
        ASSERT_TRUE(followers[i]->waitFor(expected[i])) << FakeKR760::hubPaths[i];
        EXPECT_EQ(followers[i]->text(), expected[i]) << FakeKR760::hubPaths[i] << ": only its own record";
    }
}

// The client links with a small "interference" while the test asks for the hub with a capital; the
// wait succeeds only if both spellings lead to the same hub.
TEST(FakeKR760HubsTest, HubPathsAreTakenInAnyLetterCase) {
    FakeKR760 receiver(address);
    HubFollower follower(address, "/api/status/interference");
    ASSERT_TRUE(receiver.hub("/api/status/Interference").waitForLinks(1, 10s));
    receiver.sendStatus("/api/status/Interference", "InterferenceStatus", JSON::parse(R"({"Interferences":[]})"));
    EXPECT_TRUE(follower.waitFor(R"({"type":1,"target":"InterferenceStatus","arguments":[{"Interferences":[]}]})"
                                 "\x1e"));
}

}  // namespace

}  // namespace FakeKR760HubsTestFile

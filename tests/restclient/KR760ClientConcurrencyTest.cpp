// The KR760 client's records under load (fake KR760 on 127.0.0.72): notifications every 10 ms re-read a resource on
// the notify link's thread while the test thread changes it and reads the records. Run under ThreadSanitizer by
// scripts/tsan.sh.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RestClientTestSupport.h"

namespace KR760ClientConcurrencyTestFile {

using namespace RestClientTest;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using InputTest::RecordingOutputManager;

namespace {

TEST(KR760ClientConcurrencyTest, NotificationsDuringChangesAndReadsOfTheRecords) {
    const std::string address = "127.0.0.72";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeClient(output, address);
    client->start();
    const std::size_t afterStart = resourceRequests(receiver.http().requests()).size();

    std::atomic<bool> done{false};
    std::thread notifier([&] {
        while (!done) {
            receiver.notify("ElevationMask");
            std::this_thread::sleep_for(10ms);
        }
    });
    std::vector<std::string> errors;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    for (int value = 0; std::chrono::steady_clock::now() < until; value = (value + 1) % 90) {
        client->applyChanges("/api/gnss/elevation", JSON(value));
        const auto settings = client->getKR760Settings();
        EXPECT_EQ(settings.lanPorts.size(), 2u);
        EXPECT_EQ(settings.corrections.lBandBeams.size(), 2u);
        const auto information = client->getReceiverInformation();
        // As the start-up read left it: rxinfo's model, with the MF radio found installed (the fake's default unit).
        ASSERT_TRUE(information.model.has_value());
        EXPECT_TRUE(information.model->spanModel);
        EXPECT_TRUE(information.model->mfInstalled);
        for (auto& text : client->takeErrors()) errors.push_back(std::move(text));
    }
    done = true;
    notifier.join();

    EXPECT_TRUE(errors.empty()) << errors.front();
    const auto requests = resourceRequests(receiver.http().requests());
    std::size_t changes = 0;
    std::size_t reads = 0;
    for (std::size_t i = afterStart; i < requests.size(); ++i) {
        (requests[i].method == "POST" ? changes : reads) += 1;
        // A change is followed by its own re-read: the exchange lock keeps notifications out in between.
        if (requests[i].method == "POST") {
            ASSERT_LT(i + 1, requests.size());
            EXPECT_EQ(requests[i + 1].method + " " + requests[i + 1].target, "GET /api/gnss/elevation");
        }
    }
    EXPECT_GT(changes, 0u);
    EXPECT_GT(reads, changes) << "notifications were re-read too";
}

}  // namespace

}  // namespace KR760ClientConcurrencyTestFile

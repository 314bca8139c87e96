/*
 * Checks how an encoder keeps its list of connected clients while it sends to them, above all when
 * a client drops out in the middle of a pass. A fake connection stands in for the transport: it
 * records what it receives, and on a scripted failure it closes itself inside send, which calls
 * back into onClientDisconnect of the same encoder. The list itself is not visible here, so the
 * tests judge it by the messages that arrive and by hasNoClients. One test adds two threads to
 * show that a disconnect waits for a running pass, and the last checks that bytes are forwarded
 * unchanged.
 */
#include "socketcomms/BaseEncoder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "socketcomms/ByteEncoder.h"

namespace BaseEncoderTestFile {

using namespace Halvorn::SocketComms;

namespace {

// A connection that records what it was sent and, when told to fail, closes itself from within `send` as the
// real transports do, reporting the disconnect to its encoder once.
class FakeConnection : public ISocketConnection {
public:
    FakeConnection(IEncoder& encoder, std::string name) : encoder(encoder), name(std::move(name)) {}

    void send(std::string_view data, DataType type) override {
        // Tested before failOnSend, so a connection that failed once stays silent even after a
        // test clears that flag.
        if (closed) {
            return;
        }
        if (failOnSend) {
            close();
            return;
        }
        received.emplace_back(data);
        types.push_back(type);
    }
    void close() override {
        if (!closed) {
            // Set before the callback, so that a close coming back out of onClientDisconnect finds
            // the connection closed already and closeCount stays at 1.
            closed = true;
            ++closeCount;
            encoder.onClientDisconnect(*this);
        }
    }
    bool isLocal() const override { return true; }

    // Only a reference, so each test declares the encoder before its connections.
    IEncoder& encoder;
    std::string name;
    bool failOnSend = false;
    bool closed = false;
    int closeCount = 0;
    std::vector<std::string> received;
    std::vector<DataType> types;
};

class TestEncoder : public BaseEncoder {
public:
    using BaseEncoder::sendAll;
    // The greeting goes out before the answer. A connection with failOnSend set therefore reports
    // its disconnect while the encoder is still deciding about it, and true may be returned for a
    // client that is closed by then.
    bool acceptClient(ISocketConnection& connection) override {
        if (!greeting.empty()) connection.send(greeting, DataType::Text);
        return static_cast<FakeConnection&>(connection).name != refusedName;
    }
    // Empty by default, which matches none of the names used here, so each client is accepted.
    std::string refusedName;
    std::string greeting;
};

// Adds a name once per matching record, in connection order. A client that got the message twice
// is listed twice, and the comparison with the expected receivers fails.
std::vector<std::string> namesThatReceived(const std::vector<std::unique_ptr<FakeConnection>>& connections,
                                           const std::string& message) {
    std::vector<std::string> names;
    for (const auto& c : connections) {
        for (const auto& m : c->received) {
            if (m == message) {
                names.push_back(c->name);
            }
        }
    }
    return names;
}

struct FailureCase {
    const char* label;
    std::vector<bool> failing;  // per client, in connection order
    // Expected for both passes. Clients are numbered from c0, so failing {true, false, true}
    // leaves {"c1"}.
    std::vector<std::string> receivers;
};

// GoogleTest finds this through the argument's namespace and prints the label instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class SendAllFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(SendAllFailureTest, FailedClientsAreDroppedAndTheOthersStillReceive) {
    const FailureCase& param = GetParam();
    TestEncoder encoder;
    std::vector<std::unique_ptr<FakeConnection>> connections;
    for (std::size_t i = 0; i < param.failing.size(); ++i) {
        // Held by pointer because the encoder is given a reference to the connection: when the
        // vector grows, the pointers move and the connections stay where they are.
        connections.push_back(std::make_unique<FakeConnection>(encoder, "c" + std::to_string(i)));
        encoder.onClientConnect(*connections.back());
    }
    for (std::size_t i = 0; i < param.failing.size(); ++i) {
        connections[i]->failOnSend = param.failing[i];
    }

    encoder.sendAll("first", DataType::Text);
    EXPECT_EQ(namesThatReceived(connections, "first"), param.receivers);

    // The failed clients are gone from the list, the others stay in their order.
    for (auto& c : connections) {
        c->failOnSend = false;
    }
    encoder.sendAll("second", DataType::Text);
    EXPECT_EQ(namesThatReceived(connections, "second"), param.receivers);
    for (std::size_t i = 0; i < param.failing.size(); ++i) {
        // Checked before the live clients are closed below, so a count of 1 can come only from the
        // failure in the first pass.
        EXPECT_EQ(connections[i]->closeCount, param.failing[i] ? 1 : 0) << connections[i]->name;
    }

    // No entry (null or stale) remains once the live clients disconnect.
    for (auto& c : connections) {
        // Does nothing for the clients that failed, so only the live ones report a disconnect
        // here.
        c->close();
    }
    EXPECT_TRUE(encoder.hasNoClients());
}

// The failure sits at the front, in the middle and at the end in turn, because dropping an entry
// there shifts the remaining ones differently. The case "all" leaves no client by the end of a
// single pass.
INSTANTIATE_TEST_SUITE_P(Table, SendAllFailureTest,
                         testing::Values(FailureCase{"none", {false, false, false}, {"c0", "c1", "c2"}},
                                         FailureCase{"first", {true, false, false}, {"c1", "c2"}},
                                         FailureCase{"middle", {false, true, false}, {"c0", "c2"}},
                                         FailureCase{"last", {false, false, true}, {"c0", "c1"}},
                                         FailureCase{"two", {true, false, true}, {"c1"}},
                                         FailureCase{"all", {true, true, true}, {}}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// The refusal closes the connection from within onClientConnect, so the encoder gets a disconnect
// for a client it has not listed.
TEST(BaseEncoderTest, RefusedClientIsClosedAtOnceAndNeverListed) {
    TestEncoder encoder;
    encoder.refusedName = "refused";
    FakeConnection refused(encoder, "refused");
    encoder.onClientConnect(refused);
    EXPECT_EQ(refused.closeCount, 1);
    EXPECT_TRUE(encoder.hasNoClients());
    encoder.sendAll("x", DataType::Text);
    EXPECT_TRUE(refused.received.empty());
}

// The failing greeting closes the connection inside acceptClient, so its disconnect comes before
// there is an entry to remove. The second client shows that the encoder still works and that the
// greeting precedes later messages.
TEST(BaseEncoderTest, ClientThatClosesWhileBeingGreetedIsNeverListed) {
    TestEncoder encoder;
    encoder.greeting = "hello";
    FakeConnection failing(encoder, "failing");
    failing.failOnSend = true;
    encoder.onClientConnect(failing);
    EXPECT_TRUE(encoder.hasNoClients());
    EXPECT_EQ(failing.closeCount, 1);
    FakeConnection greeted(encoder, "greeted");
    encoder.onClientConnect(greeted);
    EXPECT_FALSE(encoder.hasNoClients());
    encoder.sendAll("later", DataType::Text);
    EXPECT_EQ(greeted.received, (std::vector<std::string>{"hello", "later"}));
    EXPECT_TRUE(failing.received.empty());
    // Its disconnect, should it come again, finds nothing.
    encoder.onClientDisconnect(failing);
    EXPECT_FALSE(encoder.hasNoClients());
}

// `stranger` knows the encoder but was not passed to onClientConnect, so its disconnect must not
// take out `listed` in its place.
TEST(BaseEncoderTest, DisconnectOfUnlistedClientChangesNothing) {
    TestEncoder encoder;
    FakeConnection listed(encoder, "listed");
    FakeConnection stranger(encoder, "stranger");
    encoder.onClientConnect(listed);
    encoder.onClientDisconnect(stranger);
    encoder.sendAll("x", DataType::Text);
    EXPECT_EQ(listed.received, std::vector<std::string>{"x"});
}

TEST(BaseEncoderTest, HasNoClientsFollowsConnectAndDisconnect) {
    TestEncoder encoder;
    FakeConnection a(encoder, "a");
    EXPECT_TRUE(encoder.hasNoClients());
    encoder.onClientConnect(a);
    EXPECT_FALSE(encoder.hasNoClients());
    a.close();
    EXPECT_TRUE(encoder.hasNoClients());
    encoder.sendAll("nobody", DataType::Text);  // no clients: nothing happens
}

TEST(BaseEncoderTest, DisconnectFromAnotherThreadWaitsForThePass) {
    // A connection blocked in its send holds the pass; a disconnect from another thread must not remove (and
    // let its owner destroy) a client the pass has still to reach.
    class BlockingConnection : public FakeConnection {
    public:
        using FakeConnection::FakeConnection;
        void send(std::string_view data, DataType type) override {
            // Both promises can be used once only, so this connection can take a single message.
            entered.set_value();
            release.get_future().wait();
            FakeConnection::send(data, type);
        }
        std::promise<void> entered;
        std::promise<void> release;
    };
    TestEncoder encoder;
    BlockingConnection first(encoder, "first");
    FakeConnection second(encoder, "second");
    encoder.onClientConnect(first);
    encoder.onClientConnect(second);

    std::thread pass([&] { encoder.sendAll("m", DataType::Text); });
    // Waits until the pass is inside the first client's send. Otherwise the disconnect could run
    // before the pass began, and `second` would miss the message.
    first.entered.get_future().wait();
    std::promise<void> disconnected;
    std::thread other([&] {
        encoder.onClientDisconnect(second);
        disconnected.set_value();
    });
    auto done = disconnected.get_future();
    // The timeout is the expected result: the disconnect is still waiting. A loaded machine can
    // only delay it further, so a correct encoder does not fail here by chance.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Has to come before the joins: the pass waits for this release, and the disconnect waits for
    // the pass.
    first.release.set_value();
    pass.join();
    other.join();
    EXPECT_EQ(second.received, std::vector<std::string>{"m"});
}

TEST(ByteEncoderTest, ForwardsBytesAsBinaryToEveryClient) {
    ByteEncoder encoder;
    FakeConnection a(encoder, "a");
    FakeConnection b(encoder, "b");
    encoder.onClientConnect(a);
    encoder.onClientConnect(b);
    encoder.onClientReceived("ignored", a);
    // The length is given because the text begins with a zero byte, which would otherwise end it
    // at once.
    const std::string bytes("\x00\xff\r\n", 4);
    encoder.send(bytes);
    for (FakeConnection* c : {&a, &b}) {
        ASSERT_EQ(c->received, std::vector<std::string>{bytes});
        EXPECT_EQ(c->types, std::vector<DataType>{DataType::Binary});
    }
}

}  // namespace

}  // namespace BaseEncoderTestFile

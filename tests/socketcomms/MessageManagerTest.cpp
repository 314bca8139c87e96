/*
 * Exercises the queue and framing of the message managers by feeding them bytes and draining what
 * they hold. Outbound messages go in through send and come out as byte vectors from
 * getNextMessage, where an empty vector also means that nothing is left. Inbound bytes go into
 * onData, and the framed messages reach subscribers of messageReceived, whose lambdas collect them
 * for comparison. The framing cases depend on state kept between onData calls, so they vary where
 * the input is cut or reset the framing midway. The split manager is checked through two parts
 * that write to one shared log.
 */
#include "socketcomms/MessageManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "socketcomms/NullMessageManager.h"
#include "socketcomms/SplitMessageManager.h"
#include "socketcomms/StreamPieces.h"
#include "socketcomms/StringMessageManager.h"

namespace MessageManagerTestFile {

using namespace Halvorn::SocketComms;
using namespace Halvorn::SocketComms::Testing;

namespace {

// The length comes from the vector rather than from a terminator, so zero bytes inside a message
// survive the conversion and are compared too.
std::string textOf(const std::vector<std::byte>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(MessageManagerTest, QueueHandsOutMessagesOldestFirst) {
    StringMessageManager manager;
    EXPECT_TRUE(manager.getNextMessage().empty());
    EXPECT_EQ(manager.getQueuedCount(), 0u);

    EXPECT_TRUE(manager.send("LOG BESTPOS\r\n"));
    EXPECT_TRUE(manager.send(""));
    // The explicit length keeps the zero byte in the message; built from the literal alone, the
    // string would end at it and hold just "a".
    EXPECT_TRUE(manager.send(std::string("a\0b", 3)));
    EXPECT_EQ(manager.getQueuedCount(), 3u);

    EXPECT_EQ(textOf(manager.getNextMessage()), "LOG BESTPOS\r\n");
    // An empty message counts while queued and comes out empty, so no transport writes it.
    EXPECT_EQ(manager.getQueuedCount(), 2u);
    EXPECT_TRUE(manager.getNextMessage().empty());
    EXPECT_EQ(textOf(manager.getNextMessage()), std::string("a\0b", 3));
    EXPECT_TRUE(manager.getNextMessage().empty());
    EXPECT_EQ(manager.getQueuedCount(), 0u);
}

TEST(MessageManagerTest, ClearQueueBetweenCountAndTakeLeavesNothingToWrite) {
    StringMessageManager manager;
    manager.send("one");
    manager.send("two");
    ASSERT_EQ(manager.getQueuedCount(), 2u);
    // Stands for a clear that falls between a transport's look at the count and its take: the
    // count of 2 is stale by then, and the take must yield an empty message.
    manager.clearQueue();
    EXPECT_TRUE(manager.getNextMessage().empty());
    EXPECT_EQ(manager.getQueuedCount(), 0u);
}

// Messages of the four threads may interleave freely, but the numbers sent by one thread must come
// out as 0, 1, 2 and so on up to 499.
TEST(MessageManagerTest, EachSendersOrderIsKept) {
    StringMessageManager manager;
    constexpr int perThread = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&manager, t] {
            for (int i = 0; i < perThread; ++i) {
                manager.send(std::to_string(t) + ":" + std::to_string(i));
            }
        });
    }
    // The threads must be done before the drain, because the loop below stops at the first empty
    // result and would take a briefly empty queue for the end.
    for (auto& s : senders) {
        s.join();
    }
    // Holds the number due next from each thread. For "2:17", text[0] gives thread 2, substr(2)
    // gives 17, and next[2] moves on to 18; this parsing relies on thread numbers of one digit.
    std::vector<int> next(4, 0);
    for (auto bytes = manager.getNextMessage(); !bytes.empty(); bytes = manager.getNextMessage()) {
        const std::string text = textOf(bytes);
        const int t = text[0] - '0';
        EXPECT_EQ(std::stoi(text.substr(2)), next[t]++) << text;
    }
    // The loop checks order among the messages that came out; this catches messages missing from
    // the end, since each counter must have reached 500.
    EXPECT_EQ(next, std::vector<int>(4, perThread));
}

TEST(MessageManagerTest, DestructionAnnouncesTheSenderOnceWithItsAddress) {
    auto manager = std::make_unique<StringMessageManager>();
    manager->setAddress("192.168.1.10:3006");
    // Converted to the base pointer while the manager is alive, because the signal hands out that
    // base part and the callback compares addresses.
    IMessageSender<std::string>* senderPart = manager.get();
    int calls = 0;
    std::string addressSeen;
    manager->senderDestroyed.connect([&](IMessageSender<std::string>* sender) {
        ++calls;
        EXPECT_EQ(sender, senderPart);
        // Reads the address from inside the callback, so destruction must announce the sender
        // while its address is still there to be read.
        addressSeen = sender->getAddress();
    });
    manager.reset();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(addressSeen, "192.168.1.10:3006");
}

TEST(MessageManagerTest, SubscriberExceptionsPassThroughOnData) {
    StringMessageManager manager;
    manager.messageReceived.connect([](const std::string&) { throw std::runtime_error("slot failed"); });
    EXPECT_THROW(manager.onData(bytesOf("$A\r\n")), std::runtime_error);
}

// Real receiver replies, framed the way the command connectors set the manager up.
const std::string novatelReplies =
    "[COM1]\r\n<OK\r\n[COM1]\r\n<ERROR:Invalid Message ID\r\n\r\n<OK\r\n<ERROR:Message Timed Out\r\n";
// A message runs from "\n<" to the next "\r\n". The line feed that ends "[COM1]" thus opens the
// first reply, while the one that ends the last "<OK" is used up by that message and cannot open
// the "<ERROR:Message Timed Out" after it.
const std::vector<std::string> novatelMessages = {"\n<OK\r\n", "\n<ERROR:Invalid Message ID\r\n", "\n<OK\r\n"};

// Builds a new manager for each set of cuts, so no half-read message carries over from one run to
// the next.
std::vector<std::string> decodeReplies(const std::vector<std::size_t>& cuts) {
    StringMessageManager manager;
    manager.setStartSequence("\n<");
    std::vector<std::string> messages;
    manager.messageReceived.connect([&](const std::string& m) { messages.push_back(m); });
    feedInPieces(manager, novatelReplies, cuts);
    return messages;
}

TEST(StringMessageManagerTest, SplitAtEveryByteBoundaryGivesTheSameMessages) {
    // The last reply lacks its leading line feed and is not a message; the others are.
    ASSERT_EQ(decodeReplies({}), novatelMessages);
    for (const auto& cuts : everyCut(novatelReplies.size())) {
        EXPECT_EQ(decodeReplies(cuts), novatelMessages) << testing::PrintToString(cuts);
    }
}

// Without the reset, the leftover "$GPHDT,12" would join the "3.4,T*00" that follows into a
// plausible but false "$GPHDT,123.4,T*00". With it, the tail has no start and is dropped, and the
// next whole message is found.
TEST(StringMessageManagerTest, ResetFramingDropsAMessageCutByReconnection) {
    StringMessageManager manager;
    std::vector<std::string> messages;
    manager.messageReceived.connect([&](const std::string& m) { messages.push_back(m); });
    manager.onData(bytesOf("$GPHDT,12"));
    manager.resetFraming();
    manager.onData(bytesOf("3.4,T*00\r\n$GPHDT,1.0,T*00\r\n"));
    EXPECT_EQ(messages, std::vector<std::string>{"$GPHDT,1.0,T*00\r\n"});
}

TEST(NullMessageManagerTest, PassesBytesThroughUnchanged) {
    NullMessageManager manager;
    const std::string received("\xd3\x00\x13\x3e", 4);
    std::vector<std::span<const std::byte>> seen;
    manager.messageReceived.connect([&](const std::span<const std::byte>& bytes) { seen.push_back(bytes); });
    manager.onData(bytesOf(received));
    ASSERT_EQ(seen.size(), 1u);
    // Equal pointers show that the subscriber got a view of the caller's bytes and not a copy. The
    // stored span therefore depends on `received` staying alive and unchanged.
    EXPECT_EQ(seen[0].data(), bytesOf(received).data());
    EXPECT_EQ(seen[0].size(), received.size());

    const std::vector<std::byte> outbound{std::byte{0xd3}, std::byte{0x00}};
    manager.send(outbound);
    EXPECT_EQ(manager.getNextMessage(), outbound);
}

// Records the order in which parts are fed and reset.
class RecordingManager : public StringMessageManager {
public:
    RecordingManager(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    void onData(std::span<const std::byte> bytes) override {
        log.push_back(name + ":" + std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        StringMessageManager::onData(bytes);
    }
    void resetFraming() override {
        log.push_back(name + ":reset");
        StringMessageManager::resetFraming();
    }
    std::string name;
    // A reference to a log that both managers share, which is what makes the order between them
    // visible; the vector must outlive them.
    std::vector<std::string>& log;
};

TEST(SplitMessageManagerTest, FeedsFirstThenSecondAndDrainsFirstBeforeSecond) {
    std::vector<std::string> log;
    RecordingManager first("first", log);
    RecordingManager second("second", log);
    SplitMessageManager split(first, second);

    split.onData(bytesOf("ab"));
    split.resetFraming();
    EXPECT_EQ(log, (std::vector<std::string>{"first:ab", "second:ab", "first:reset", "second:reset"}));

    second.send("s1");
    EXPECT_EQ(textOf(split.getNextMessage()), "s1");  // first holds nothing
    first.send("f1");
    second.send("s2");
    EXPECT_EQ(split.getQueuedCount(), 2u);
    EXPECT_EQ(textOf(split.getNextMessage()), "f1");
    EXPECT_EQ(textOf(split.getNextMessage()), "s2");
    EXPECT_TRUE(split.getNextMessage().empty());

    // Leaves one message in each part, so the count through the split reaches zero only if
    // clearQueue empties both.
    first.send("f2");
    second.send("s3");
    split.clearQueue();
    EXPECT_EQ(split.getQueuedCount(), 0u);
}

}  // namespace

}  // namespace MessageManagerTestFile

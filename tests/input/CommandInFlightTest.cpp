// The turns of a command channel: one command in flight, callers served in the order they asked, replies only to
// the command in flight.

#include "input/CommandInFlight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Waitable.h"

namespace CommandInFlightTestFile {

using Trelmar::Input::CommandInFlight;
using Trelmar::Input::CommandTurn;
using namespace std::chrono_literals;

namespace {

struct Channel {
    std::mutex mutex;
    CommandInFlight commands;
    std::vector<std::string> served;

    // A caller that takes its turn, notes its name and ends the turn.
    std::future<bool> caller(std::string name) {
        return std::async(std::launch::async, [this, name] {
            std::unique_lock lock(mutex);
            const CommandTurn turn(commands, lock);
            if (turn) served.push_back(name);
            return static_cast<bool>(turn);
        });
    }

    // Waits until that many callers wait for their turn.
    bool waitUntilWaiting(std::uint64_t count) {
        const auto deadline = std::chrono::steady_clock::now() + TrelmarTesting::Waitable::patience;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                if (commands.waitingCount() == count) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

TEST(CommandInFlightTest, CallersTakeTheirTurnsInTheOrderTheyAsked) {
    Channel channel;
    std::unique_lock lock(channel.mutex);
    auto first = std::make_unique<CommandTurn>(channel.commands, lock);
    lock.unlock();

    auto second = channel.caller("second");
    ASSERT_TRUE(channel.waitUntilWaiting(1));
    auto third = channel.caller("third");
    ASSERT_TRUE(channel.waitUntilWaiting(2));
    lock.lock();
    EXPECT_TRUE(channel.served.empty());
    first.reset();
    lock.unlock();

    EXPECT_TRUE(second.get());
    EXPECT_TRUE(third.get());
    EXPECT_EQ(channel.served, (std::vector<std::string>{"second", "third"}));
}

TEST(CommandInFlightTest, AReplyBelongsOnlyToTheCommandInFlight) {
    std::mutex mutex;
    CommandInFlight commands;
    std::unique_lock lock(mutex);

    // Between commands a reply answers nothing, and it is not kept for the next one.
    EXPECT_FALSE(commands.takeReply("\n<ERROR:Invalid Message\r\n"));
    {
        const CommandTurn turn(commands, lock);
        EXPECT_FALSE(commands.answered());
        EXPECT_TRUE(commands.takeReply("\n<ERROR:Invalid Message\r\n"));
        EXPECT_FALSE(commands.isOk());
        EXPECT_EQ(commands.refusal(), "\n<ERROR:Invalid Message\r\n");
    }
    {
        // A new turn starts with no reply.
        const CommandTurn turn(commands, lock);
        EXPECT_FALSE(commands.answered());
        EXPECT_TRUE(commands.takeReply("\n<OK\r\n"));
        EXPECT_TRUE(commands.isOk());
        EXPECT_TRUE(commands.refusal().empty());
    }
    EXPECT_FALSE(commands.takeReply("\n<OK\r\n"));
}

TEST(CommandInFlightTest, StoppingEndsTheWaitsForATurn) {
    Channel channel;
    std::unique_lock lock(channel.mutex);
    const CommandTurn held(channel.commands, lock);
    lock.unlock();

    auto waiting = channel.caller("waiting");
    ASSERT_TRUE(channel.waitUntilWaiting(1));
    lock.lock();
    channel.commands.stop();
    lock.unlock();

    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(channel.caller("later").get());
    lock.lock();
    EXPECT_TRUE(channel.served.empty());
}

}  // namespace

}  // namespace CommandInFlightTestFile

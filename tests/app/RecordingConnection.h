#pragma once

// A configuration client as the WebSocket server presents it to the manager: it records what it is sent, and its
// first close tells the manager, as a real connection does.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ConfigurationManager.h"
#include "core/JSON.h"
#include "socketcomms/ISocketConnection.h"

namespace AppTest {

class RecordingConnection : public Halvorn::SocketComms::ISocketConnection {
public:
    explicit RecordingConnection(Trelmar::Configuration::ConfigurationManager& manager) : manager(manager) {}

    void send(std::string_view data, Halvorn::SocketComms::DataType type) override {
        EXPECT_EQ(type, Halvorn::SocketComms::DataType::Text);
        if (closed) {
            ++sendsAfterClose;
        } else if (failAfter == 0) {
            // A broken link: the send fails and closes the connection from within.
            close();
            return;
        } else if (failAfter > 0) {
            --failAfter;
        }
        sent.emplace_back(data);
    }
    void close() override {
        if (closed) return;
        closed = true;
        manager.onClientDisconnect(*this);
    }
    bool isLocal() const override { return true; }

    // What arrived since the last call.
    std::vector<std::string> take() { return std::exchange(sent, {}); }
    Halvorn::String::JSON takeOne() {
        std::vector<std::string> texts = take();
        EXPECT_EQ(texts.size(), 1U);
        return texts.empty() ? Halvorn::String::JSON() : Halvorn::String::JSON::parse(texts.front());
    }

    bool closed = false;
    // How many more sends succeed; the one after them breaks the link. Negative: every send succeeds.
    int failAfter = -1;
    int sendsAfterClose = 0;

private:
    Trelmar::Configuration::ConfigurationManager& manager;
    std::vector<std::string> sent;
};

// Starts the manager with its saved configurations, connects a client and has it start the named one, until that start
// has ended, however long its receiver takes on a loaded machine (the client is answered within 5 s or after them);
// the messages the client got so far are taken.
inline std::unique_ptr<RecordingConnection> startAndConnect(Trelmar::Configuration::ConfigurationManager& manager,
                                                            std::string_view name) {
    EXPECT_TRUE(manager.start());
    manager.completeStartup();
    auto client = std::make_unique<RecordingConnection>(manager);
    manager.onClientConnect(*client);
    manager.onClientReceived(R"({"Start":[")" + std::string(name) + R"(",""]})", *client);
    manager.waitForStarts();
    client->take();
    return client;
}

}  // namespace AppTest

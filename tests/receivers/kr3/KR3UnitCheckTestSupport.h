#pragma once

// What the tests of the KR3 unit check share: logs the check cannot decode, sent by the fake KR3 on its command
// link at a chosen moment.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <thread>

#include "fake-kr3/FakeKR3.h"
#include "novatel-logs/NovAtelFrameBuilder.h"

namespace KR3UnitCheckTest {

using namespace std::chrono_literals;

// A log of the id whose body is too short for what it announces.
inline Halvorn::TestPeers::Bytes undecodable(std::uint16_t messageId, std::uint32_t firstField) {
    Halvorn::TestPeers::LogHeader header;
    header.messageId = messageId;
    return Halvorn::TestPeers::buildFrame(header, Halvorn::TestPeers::PayloadWriter().putUInt32(firstField).bytes());
}

// Sends the frame on the command link once the receiver has logged that many command lines (0: once the link is
// taken on).
inline std::future<bool> sendAfter(Halvorn::TestPeers::FakeKR3& receiver, std::size_t lines,
                                   Halvorn::TestPeers::Bytes frame) {
    return std::async(std::launch::async, [&receiver, lines, frame = std::move(frame)] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (receiver.clientsServed("ICOM7") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        return receiver.waitForCommands(lines, 20s) && receiver.send("ICOM7", frame);
    });
}

}  // namespace KR3UnitCheckTest

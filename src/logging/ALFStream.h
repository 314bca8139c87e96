#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "logging/ALFStreamDescriptor.h"
#include "socketcomms/IMessageManager.h"

namespace Halvorn::Logging {

class ALFLogger;

// One recorded input connection. Placed beside the connection's own message manager, it hands every received
// chunk to its recorder; it never has an outbound message. Created and owned by an ALFLogger.
class ALFStream : public SocketComms::IMessageManager {
public:
    ALFStream(ALFLogger& recorder, ALFStreamDescriptor descriptor);
    ALFStream(const ALFStream&) = delete;
    ALFStream& operator=(const ALFStream&) = delete;

    std::size_t getQueuedCount() const override { return 0; }
    void clearQueue() override {}
    std::vector<std::byte> getNextMessage() override { return {}; }
    // Records the chunk; never throws (see ALFLogger::onStreamData).
    void onData(std::span<const std::byte> bytes) override;

    const ALFStreamDescriptor& getDescriptor() const { return descriptor; }
    std::uint16_t getStreamId() const { return descriptor.streamId; }
    std::uint32_t getDataCode() const { return descriptor.dataCode; }
    const std::string& getDataName() const { return descriptor.dataName; }
    std::uint32_t getDeviceCode() const { return descriptor.deviceCode; }
    const std::string& getDeviceName() const { return descriptor.deviceName; }
    const ALFConstants::TypePath& getTypePath() const { return descriptor.typePath; }
    const std::string& getName() const { return descriptor.name; }

private:
    ALFLogger& recorder;
    const ALFStreamDescriptor descriptor;
};

}  // namespace Halvorn::Logging

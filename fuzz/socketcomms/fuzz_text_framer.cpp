// Feeds arbitrary bytes to the text framer and checks that every message is bounded by the cap and framed by
// its start and terminator sequences. The address tests get
// the same bytes as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "socketcomms/AddressText.h"
#include "socketcomms/BasicMessageDecoder.h"

using Halvorn::SocketComms::BasicMessageDecoder;

namespace {

std::vector<std::string> decode(std::string_view start, std::string_view terminator, std::size_t cap,
                                std::string_view data) {
    BasicMessageDecoder decoder(cap);
    decoder.setStartSequence(start);
    decoder.setTerminatorSequence(terminator);
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (auto message = decoder.feed(data[i])) {
            messages.push_back(std::move(*message));
        }
    }
    return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    // First bytes choose the sequences and the cap; the rest is the stream.
    const std::string_view all(reinterpret_cast<const char*>(bytes), size);
    const std::size_t startLength = bytes[0] % 4;
    const std::size_t terminatorLength = 1 + bytes[1] % 3;
    const std::size_t cap = 1 + bytes[2] % 64;
    std::string_view rest = all.substr(3);
    if (rest.size() < startLength + terminatorLength) {
        return 0;
    }
    const std::string_view start = rest.substr(0, startLength);
    const std::string_view terminator = rest.substr(startLength, terminatorLength);
    const std::string_view data = rest.substr(startLength + terminatorLength);

    const auto messages = decode(start, terminator, cap, data);
    for (const std::string& message : messages) {
        if (message.size() > cap || !message.starts_with(start) || !message.ends_with(terminator) ||
            message.size() < start.size() + terminator.size()) {
            std::abort();
        }
    }

    const bool ipv4 = Halvorn::SocketComms::isIPv4Address(all);
    const bool ipv6 = Halvorn::SocketComms::isIPv6Address(all);
    if ((ipv4 || ipv6) && all.find_first_of("\r\n \t") != std::string_view::npos) {
        std::abort();
    }
    return 0;
}

#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <boost/signals2/signal.hpp>

#include "codecs/novatel/NBFMessage.h"
#include "codecs/novatel/NovAtelFrameDecoder.h"
#include "socketcomms/BasicMessageDecoder.h"
#include "socketcomms/MessageManager.h"

namespace Halvorn::NovAtel {

// Message manager of a NovAtel receiver's command port, on which the receiver writes its ASCII replies to the
// commands ("\n<OK\r\n", "\n<ERROR:...\r\n") and, between them, the binary logs asked for on that port.
//
// Outbound, the command texts wait in the base's queue. Inbound, every byte is looked at once, in stream order:
// the binary framer takes each frame from its first sync byte to its CRC, and only the bytes outside frames reach
// the reply framer. A log's bytes (its time, its fields, its CRC) may hold "\n<" and "\r\n" like any other
// values; they never make a reply line, however the stream is cut into reads. Frames whose CRC fails and headers
// with unusable lengths are dropped whole, as the binary framer drops them; a sync that breaks within its three
// bytes was no frame, and those bytes go on to the reply framer.
//
// Replies are published on replyReceived (start sequence and terminator included), logs on messageReceived, each
// on the calling thread before the next byte is framed, so the two keep their order on the wire. An exception
// from a handler leaves onData at once: that message is discarded, both framers are already looking for the next
// one, and the rest of the block is not framed.
class NovAtelCommandPortManager : public SocketComms::MessageManager<std::string, NBFMessage> {
public:
    static constexpr std::string_view replyStart = "\n<";

    NovAtelCommandPortManager();

    void onData(std::span<const std::byte> bytes) override;
    // A new link completes neither a frame nor a reply begun on the old one.
    void resetFraming() override;

    const NovAtelFrameDecoder::Statistics& getStatistics() const { return framer.getStatistics(); }

    // Carries each reply line. Declared after the base's members, so it is destroyed first.
    boost::signals2::signal<void(const std::string&)> replyReceived;

private:
    void toReplies(std::byte byte);

    NovAtelFrameDecoder framer;
    SocketComms::BasicMessageDecoder replies;
    // Bytes given to the binary framer since it left seeking sync: the frame candidate so far.
    std::size_t candidateLength = 0;
};

}  // namespace Halvorn::NovAtel

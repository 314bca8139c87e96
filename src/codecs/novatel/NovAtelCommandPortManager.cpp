#include "codecs/novatel/NovAtelCommandPortManager.h"

namespace Halvorn::NovAtel {

NovAtelCommandPortManager::NovAtelCommandPortManager() { replies.setStartSequence(replyStart); }

void NovAtelCommandPortManager::onData(std::span<const std::byte> bytes) {
    constexpr auto syncLength = NovAtelFrameDecoder::syncBytes.size();
    for (const std::byte byte : bytes) {
        if (candidateLength == 0 && byte != NovAtelFrameDecoder::syncBytes[0]) {
            // Outside every frame: ASCII text of the replies (and their prompts).
            toReplies(byte);
            continue;
        }
        ++candidateLength;
        auto message = framer.addByte(byte);
        if (message) {
            candidateLength = 0;
            messageReceived(*message);
            continue;
        }
        if (framer.getState() != NovAtelFrameDecoder::State::SeekingSync) continue;
        // The candidate ended without a frame. Within the sync bytes it was no frame at all: the sync bytes matched
        // and the byte that broke them belong to the text. Past them it was a frame, damaged, and is dropped whole.
        if (candidateLength <= syncLength) {
            for (std::size_t i = 0; i + 1 < candidateLength; ++i) toReplies(NovAtelFrameDecoder::syncBytes[i]);
            toReplies(byte);
        }
        candidateLength = 0;
    }
}

void NovAtelCommandPortManager::toReplies(std::byte byte) {
    if (auto reply = replies.feed(static_cast<char>(byte))) replyReceived(*reply);
}

void NovAtelCommandPortManager::resetFraming() {
    framer.reset();
    replies.reset();
    candidateLength = 0;
}

}  // namespace Halvorn::NovAtel

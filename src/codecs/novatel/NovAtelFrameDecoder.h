#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "codecs/novatel/NBFMessage.h"

namespace Halvorn::NovAtel {

// Finds NovAtel binary frames (sync AA 44 12) in a byte stream, checks their CRC-32 and builds one
// NBFMessage per good frame. Bad input is dropped silently and counted:
// - a byte that breaks the sync sequence is dropped and not looked at again as a first sync byte;
// - a header length below 20 (too short for the header fields) or a message length of 0 resets at once;
// - after a CRC mismatch the whole claimed frame is dropped and the search resumes with the byte after it.
// There is no upper limit on the message length beyond its 16 bits, so the framer holds at most one frame
// of 255 + 65535 + 4 bytes.
class NovAtelFrameDecoder {
public:
    enum class State : std::uint32_t {
        SeekingSync = 0,
        Header = 1,
        Body = 2,
        Complete = 3,  // only ever returned transiently by the internal steps
    };

    struct Statistics {
        std::uint64_t goodFrames = 0;
        std::uint64_t crcFailures = 0;
        // Bytes that ended up in no good frame (noise, broken headers, frames with a bad CRC, and partial
        // frames forgotten by reset).
        std::uint64_t droppedBytes = 0;

        bool operator==(const Statistics&) const = default;
    };

    static constexpr std::array<std::byte, 3> syncBytes{std::byte{0xAA}, std::byte{0x44}, std::byte{0x12}};
    static constexpr std::size_t minimumHeaderLength = NBFMessage::minimumFrameSize;

    NovAtelFrameDecoder() = default;

    // Takes one byte; a copy of the message when the byte completes a good frame.
    std::optional<NBFMessage> addByte(std::byte byte);

    // Takes a block of bytes and calls onMessage(const NBFMessage&) for every good frame, in stream order,
    // with exactly the messages, statistics and final state that addByte gives for the same bytes one at a
    // time. The framer is back to seeking sync before each call, so an exception from onMessage leaves here
    // with that message discarded and the rest of the block not framed. The message passed is the framer's
    // own and is replaced by the next frame: a handler that keeps data copies it.
    template <typename Handler>
    void addBytes(std::span<const std::byte> data, Handler&& onMessage) {
        using Callable = std::remove_reference_t<Handler>;
        void* context = const_cast<void*>(static_cast<const void*>(std::addressof(onMessage)));
        feed(data, MessageSink{context, [](void* handler, const NBFMessage& message) {
                                   (*static_cast<Callable*>(handler))(message);
                               }});
    }

    // Forgets a partly collected frame (its bytes count as dropped): the next byte is examined as a
    // possible start of a frame.
    void reset();

    State getState() const { return state; }
    const Statistics& getStatistics() const { return statistics; }

private:
    struct MessageSink {
        void* context;
        void (*call)(void* context, const NBFMessage& message);
    };

    void feed(std::span<const std::byte> data, MessageSink sink);
    State readHeader(std::byte byte);
    State readBody(std::byte byte);
    // Header complete: checks the message length and prepares the frame buffer.
    State finishHeader();
    // Frame complete: checks the CRC and rebuilds the message.
    State finishFrame();
    // True when the CRC of a whole frame is good; otherwise counts the failure and restarts.
    bool checkFrame(std::span<const std::byte> whole);
    // The size of a frame that starts at data[0] (a first sync byte, while seeking) and lies wholly in data;
    // 0 when the byte rules must decide.
    std::size_t wholeFrameAt(std::span<const std::byte> data) const;
    // Back to seeking sync, counting the bytes held plus `extraDropped` as dropped.
    State restart(std::size_t extraDropped);

    State state = State::SeekingSync;
    // Index of the next byte within the header buffer (states 0 and 1) or the frame buffer (state 2).
    std::size_t position = 0;
    std::uint32_t headerLength = 0;
    std::uint16_t messageLength = 0;
    // Bytes of the header collected so far; its meaningful size is 4 until the length byte is known.
    std::size_t headerSize = 4;
    std::array<std::byte, 256> header{};
    // The frame is collected straight into the message's bytes; its header fields are read only once the
    // CRC is good, so a damaged frame never becomes visible.
    NBFMessage message;
    Statistics statistics;
};

}  // namespace Halvorn::NovAtel

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Halvorn::SocketComms {

// Cuts a character stream into messages that begin with a start sequence and end with a terminator; a message
// holds the start sequence, the body and the terminator. Characters between a terminator and the next start
// sequence are dropped. A character that breaks a partial match of either sequence is tried again as part of a
// new match, so "\n\n<OK\r\n" (start "\n<") and "$A\r\r\n" each still give one message.
//
// A message that grows past the size cap is dropped (counted and traced) and the decoder waits for the next
// start sequence; with an empty start sequence it skips to the end of the oversized message instead.
class BasicMessageDecoder {
public:
    enum class State : int {
        Idle = 0,
        MatchingStart = 1,
        Collecting = 2,
        MatchingTerminator = 3,
        Complete = 4,
        // Skipping the rest of an oversized message (empty start sequence only).
        Discarding = 5,
    };

    static constexpr std::size_t defaultMaxMessageSize = 65536;

    explicit BasicMessageDecoder(std::size_t maxMessageSize = defaultMaxMessageSize);

    // One character of the stream; the completed message when it completes one.
    std::optional<std::string> feed(char c);

    // An empty start sequence makes every character part of a message.
    void setStartSequence(std::string_view sequence);
    // Throws std::invalid_argument for an empty terminator.
    void setTerminatorSequence(std::string_view sequence);

    // Forgets a partly framed message, e.g. when the link has been re-established.
    void reset();

    State getState() const { return state; }
    // Number of messages dropped for exceeding the size cap.
    std::size_t getDroppedCount() const { return droppedCount; }

private:
    std::optional<std::string> step(char c);
    std::optional<std::string> collect(char c);
    void startStep(char c);
    std::optional<std::string> terminatorStep(char c);
    std::optional<std::string> discardStep(char c);
    bool append(char c);
    void dropOversized();

    State state = State::Idle;
    std::string startSequence = "$";
    std::string terminatorSequence = "\r\n";
    // Characters of the start or terminator sequence matched so far.
    std::size_t matched = 0;
    std::string buffer;
    std::size_t maxMessageSize;
    std::size_t droppedCount = 0;
};

}  // namespace Halvorn::SocketComms

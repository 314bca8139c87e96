/*
 * Frames messages with a state machine that takes one character at a time. feed passes the
 * character to step, which picks the handler for the current state. The handlers share one buffer
 * for the text so far and one matched count, used first for the start sequence and then for the
 * terminator, so it has to be back at 0 when a match ends or a message is dropped. The setters
 * leave state and count alone, so they belong before the first character or just ahead of a reset.
 */
#include "socketcomms/BasicMessageDecoder.h"

#include <stdexcept>

#include "socketcomms/SocketCommsTrace.h"

namespace Halvorn::SocketComms {

namespace {

// After `matched` characters of `sequence` matched and then `c` did not, the length of the longest prefix of
// `sequence` that ends the characters seen, so that the breaking character can start a new match.
std::size_t fallback(const std::string& sequence, std::size_t matched, char c) {
    // A match of matched + 1 characters is already ruled out, so the search runs down from matched
    // and the first hit is the longest. With "aab", matched 2 and another 'a', length 2 fits and 2
    // is returned.
    for (std::size_t length = matched; length > 0; --length) {
        if (sequence[length - 1] == c &&
            sequence.compare(0, length - 1, sequence, matched - length + 1, length - 1) == 0) {
            return length;
        }
    }
    return 0;
}

}  // namespace

BasicMessageDecoder::BasicMessageDecoder(std::size_t maxMessageSize) : maxMessageSize(maxMessageSize) {}

void BasicMessageDecoder::setStartSequence(std::string_view sequence) { startSequence = sequence; }

void BasicMessageDecoder::setTerminatorSequence(std::string_view sequence) {
    // The matching steps read the terminator at index matched, which needs at least one character
    // there.
    if (sequence.empty()) {
        throw std::invalid_argument("BasicMessageDecoder::setTerminatorSequence cannot be empty string");
    }
    terminatorSequence = sequence;
}

// The sequences and droppedCount survive a reset.
void BasicMessageDecoder::reset() {
    state = State::Idle;
    matched = 0;
    buffer.clear();
}

std::optional<std::string> BasicMessageDecoder::feed(char c) {
    // step returns nullopt for a dropped message as for an unfinished one, so only the count tells
    // them apart. With start "$" and a cap of 3, the second '$' of "$AB$" drops "$AB" and is then
    // stored as the start of a new message.
    const std::size_t droppedBefore = droppedCount;
    std::optional<std::string> message = step(c);
    if (droppedCount != droppedBefore) {
        // The character that overflowed the message may itself begin the next one.
        message = step(c);
    }
    return message;
}

std::optional<std::string> BasicMessageDecoder::step(char c) {
    switch (state) {
        case State::Idle:
            if (startSequence.empty()) {
                return collect(c);
            }
            if (c == startSequence[0]) {
                startStep(c);
            }
            return std::nullopt;
        case State::MatchingStart:
            startStep(c);
            return std::nullopt;
        case State::Collecting:
            return collect(c);
        case State::MatchingTerminator:
            return terminatorStep(c);
        case State::Discarding:
            return discardStep(c);
        case State::Complete:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> BasicMessageDecoder::collect(char c) {
    if (c == terminatorSequence[0]) {
        return terminatorStep(c);
    }
    if (append(c)) {
        state = State::Collecting;
    }
    return std::nullopt;
}

void BasicMessageDecoder::startStep(char c) {
    if (c == startSequence[matched]) {
        if (!append(c)) {
            return;
        }
        ++matched;
        if (matched == startSequence.size()) {
            matched = 0;
            state = State::Collecting;
        } else {
            state = State::MatchingStart;
        }
        return;
    }
    matched = fallback(startSequence, matched, c);
    // Only the part of the start sequence that still matches may stay: after "\n\n" with start
    // "\n<", the buffer holds one "\n".
    buffer.assign(startSequence, 0, matched);
    state = matched > 0 ? State::MatchingStart : State::Idle;
}

std::optional<std::string> BasicMessageDecoder::terminatorStep(char c) {
    // The character belongs to the message whether or not it continues the terminator.
    if (!append(c)) {
        return std::nullopt;
    }
    if (c != terminatorSequence[matched]) {
        // Unlike in startStep the buffer is kept, because a broken terminator is ordinary body
        // text.
        matched = fallback(terminatorSequence, matched, c);
        state = matched > 0 ? State::MatchingTerminator : State::Collecting;
        return std::nullopt;
    }
    if (++matched < terminatorSequence.size()) {
        state = State::MatchingTerminator;
        return std::nullopt;
    }
    std::string message = std::move(buffer);
    // A moved-from string has an unspecified value, so it is emptied explicitly before the next
    // message.
    buffer.clear();
    matched = 0;
    state = State::Idle;
    return message;
}

std::optional<std::string> BasicMessageDecoder::discardStep(char c) {
    if (c == terminatorSequence[matched]) {
        if (++matched == terminatorSequence.size()) {
            matched = 0;
            state = State::Idle;
        }
    } else {
        matched = fallback(terminatorSequence, matched, c);
    }
    return std::nullopt;
}

bool BasicMessageDecoder::append(char c) {
    // The cap covers start sequence, body and terminator together; a message of exactly
    // maxMessageSize characters still passes.
    if (buffer.size() >= maxMessageSize) {
        dropOversized();
        return false;
    }
    buffer.push_back(c);
    return true;
}

void BasicMessageDecoder::dropOversized() {
    ++droppedCount;
    traceSocketComms("Message longer than " + std::to_string(maxMessageSize) + " bytes dropped");
    buffer.clear();
    matched = 0;
    // Without a start sequence, Idle would take the next character of the oversized message as a
    // new one.
    state = startSequence.empty() ? State::Discarding : State::Idle;
}

}  // namespace Halvorn::SocketComms

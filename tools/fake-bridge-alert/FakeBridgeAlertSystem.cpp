/*
 * Plays the far end of a serial line: it judges what the engine writes and sends it bytes in
 * return, over a pseudo-terminal. A reader thread polls the master side and passes each chunk to
 * take(), which joins chunks in one buffer, cuts it into lines and files each line by the verdict
 * of check(). One mutex guards the buffer and both result lists, and one condition variable wakes
 * the waiting calls. Writing to the engine runs on the caller's thread without that lock.
 */
#include "fake-bridge-alert/FakeBridgeAlertSystem.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace Halvorn::TestPeers {

namespace {

// XOR of the bytes, 0 for empty text. check() and withChecksum() share it, so both directions
// follow one rule.
unsigned char sumBetween(std::string_view text) {
    unsigned char sum = 0;
    for (char c : text) sum ^= static_cast<unsigned char>(c);
    return sum;
}

// Gives one field more than there are commas: "a,,b" yields "a", "" and "b", and an empty body
// yields one empty field, so check() can take front() without a test. The views point into body
// and must not outlive it.
std::vector<std::string_view> fieldsOf(std::string_view body) {
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    while (true) {
        const auto comma = body.find(',', from);
        fields.push_back(body.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) return fields;
        from = comma + 1;
    }
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

FakeBridgeAlertSystem::FakeBridgeAlertSystem() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    device = name;
    // Raw line, so nothing written by either side is echoed or rewritten before the engine sets the line up.
    termios settings{};
    ::tcgetattr(slave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave, TCSANOW, &settings);
    // The slave stays open here too, so the master never sees a hang-up between the engine's opens.
    reader = std::jthread([this](std::stop_token stop) { readLoop(stop); });
}

FakeBridgeAlertSystem::~FakeBridgeAlertSystem() {
    // The thread is joined before the descriptors are closed, since it may still be polling or
    // reading master.
    reader.request_stop();
    if (reader.joinable()) reader.join();
    ::close(master);
    ::close(slave);
}

void FakeBridgeAlertSystem::readLoop(std::stop_token stop) {
    char chunk[512];
    while (!stop.stop_requested()) {
        pollfd wait{master, POLLIN, 0};
        // The short period only bounds how long a stop waits; data wakes the poll at once.
        if (::poll(&wait, 1, 20) <= 0 || !(wait.revents & POLLIN)) continue;
        const ssize_t got = ::read(master, chunk, sizeof chunk);
        if (got > 0) take(std::string_view(chunk, std::size_t(got)));
    }
}

void FakeBridgeAlertSystem::take(std::string_view bytes) {
    std::lock_guard lock(mutex);
    for (char c : bytes) {
        // A new sentence before the old one's CR LF: the old one never ended.
        if (c == '$' && !buffer.empty()) {
            rejections.push_back({std::move(buffer), "not terminated by CR LF"});
            // A moved-from string has unspecified contents, so it is cleared before the '$' starts
            // the next sentence.
            buffer.clear();
        }
        buffer.push_back(c);
        if (buffer.size() >= 2 && buffer.ends_with("\r\n")) {
            std::string line = buffer.substr(0, buffer.size() - 2);
            buffer.clear();
            if (auto reason = check(line)) {
                rejections.push_back({std::move(line), *reason});
            } else {
                acceptedSentences.push_back({std::move(line), std::chrono::steady_clock::now()});
            }
        }
    }
    changed.notify_all();
}

std::optional<std::string> FakeBridgeAlertSystem::check(std::string_view line) {
    // The 2 stands for the CR LF already cut off: 80 characters pass, 81 do not.
    if (line.size() + 2 > maxSentenceLength) return "longer than 82 characters";
    if (line.empty() || line.front() != '$') return "does not begin with '$'";
    if (line.size() < 4 || line[line.size() - 3] != '*') return "does not end with '*' and two digits";
    const int high = hexValue(line[line.size() - 2]);
    const int low = hexValue(line[line.size() - 1]);
    if (high < 0 || low < 0) return "checksum is not two hexadecimal digits";
    // Drops '$', '*' and the two digits. For "$GNALC,01,01,,0*77" the body is "GNALC,01,01,,0",
    // and the digits give 7 * 16 + 7 = 119, which equals its XOR.
    const std::string_view body = line.substr(1, line.size() - 4);
    if (sumBetween(body) != high * 16 + low) return "wrong checksum";

    const auto fields = fieldsOf(body);
    const std::string_view address = fields.front();
    if (address.size() != 5) return "address is not a talker and a sentence type";
    const std::string_view type = address.substr(2);
    const std::size_t count = fields.size() - 1;
    if (type == "ALF") {
        if (count != 13) return "ALF with " + std::to_string(count) + " fields";
    } else if (type == "ARC") {
        if (count != 5) return "ARC with " + std::to_string(count) + " fields";
    } else if (type == "ALC") {
        // The size test comes first because count is unsigned and count - 4 would wrap; it also
        // ensures that fields[4] exists. With 12 fields, (12 - 4) / 4 gives 2 entries; with 10,
        // the remaining 6 is no multiple of 4 and the sentence is refused.
        if (count < 4 || (count - 4) % 4 != 0) return "ALC with " + std::to_string(count) + " fields";
        if (!allDigits(fields[4])) return "ALC entry count is not a number";
        const std::size_t entries = (count - 4) / 4;
        // Compared as numbers, so a count written "01" matches one entry.
        if (std::stoul(std::string(fields[4])) != entries) {
            return "ALC count " + std::string(fields[4]) + " with " + std::to_string(entries) + " entries";
        }
    } else {
        return "unexpected sentence type " + std::string(type);
    }
    return std::nullopt;
}

std::string FakeBridgeAlertSystem::withChecksum(std::string_view sentence) {
    char digits[3];
    // Both the leading '$' and the closing '*' stay out of the sum, so the caller must supply
    // them. The width of 2 keeps a leading zero: a sum of 7 becomes "07".
    std::snprintf(digits, sizeof digits, "%02X", sumBetween(sentence.substr(1, sentence.size() - 2)));
    return std::string(sentence) + digits;
}

std::string FakeBridgeAlertSystem::makeACN(std::string_view identifier, char command, std::string_view manufacturer,
                                           std::string_view status, std::string_view time) {
    // Values go in unescaped, so a comma inside one would shift the fields after it.
    std::string text = "$GNACN,";
    text += time;
    text += ',';
    text += manufacturer;
    text += ',';
    text += identifier;
    text += ",,";
    text += command;
    text += ',';
    text += status;
    text += '*';
    return withChecksum(text) + "\r\n";
}

std::vector<FakeBridgeAlertSystem::Sentence> FakeBridgeAlertSystem::accepted() const {
    std::lock_guard lock(mutex);
    return acceptedSentences;
}

std::vector<FakeBridgeAlertSystem::Rejection> FakeBridgeAlertSystem::rejected() const {
    std::lock_guard lock(mutex);
    return rejections;
}

std::string FakeBridgeAlertSystem::pending() const {
    std::lock_guard lock(mutex);
    return buffer;
}

// count is the total since construction, not the number of new sentences; false means patience ran
// out first.
bool FakeBridgeAlertSystem::waitForAccepted(std::size_t count, std::chrono::milliseconds patience) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, patience, [&] { return acceptedSentences.size() >= count; });
}

bool FakeBridgeAlertSystem::waitForRejected(std::size_t count, std::chrono::milliseconds patience) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, patience, [&] { return rejections.size() >= count; });
}

void FakeBridgeAlertSystem::write(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t done = ::write(master, bytes.data(), bytes.size());
        if (done < 0) throw std::runtime_error("write to the bridge alert line failed");
        // A write may take only part of the bytes: after 10 of 40, the loop goes on with the other
        // 30.
        bytes.remove_prefix(std::size_t(done));
    }
}

void FakeBridgeAlertSystem::writeSplit(std::string_view bytes, std::size_t cut, std::chrono::milliseconds pause) const {
    write(bytes.substr(0, cut));
    std::this_thread::sleep_for(pause);
    // substr throws for a start past the end, hence the limit: with 30 bytes and a cut of 100, the
    // first write sends them all and this one sends nothing.
    write(bytes.substr(std::min(cut, bytes.size())));
}

}  // namespace Halvorn::TestPeers

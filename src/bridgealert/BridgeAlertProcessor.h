#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridgealert/AlertTable.h"
#include "core/DateTime.h"
#include "socketcomms/IEncoder.h"

namespace Trelmar::BridgeAlert {

// Alert identifiers the engine reports to the bridge.
inline constexpr std::uint32_t spoofingAlertIdentifier = 100001;
inline constexpr std::uint32_t jammingAlertIdentifier = 100002;

// A parsed ACN (alert command) sentence.
struct AlertCommand {
    std::string manufacturer;      // "QVT" when the identifier is not 0, else empty
    std::uint32_t identifier = 0;  // 0 addresses every alert
    char command = 'I';            // 'A' acknowledge, 'Q' repeat, 'S' silence, 'I' unusable, NUL after a parse error
    std::optional<char> status;    // 'C' when the sentence is a command

    bool operator==(const AlertCommand&) const = default;
};

// Where the identifier field of an ACN stands, once the sentence has been vetted.
struct IdentifierLocation {
    bool valid = false;
    std::optional<std::size_t> start;
    std::optional<std::size_t> end;
};

// Writes the bridge alert sentences ALF, ALC and ARC and reads ACN. Holds no state: the bridge alert manager gives
// it the alert table, the time and the identifiers. Sentences come back without a line end.
// It is an encoder only by type; no port is given it as a listener, so the three callbacks do nothing.
class BridgeAlertProcessor : public Halvorn::SocketComms::IEncoder {
public:
    void onClientConnect(Halvorn::SocketComms::ISocketConnection&) override {}
    void onClientDisconnect(Halvorn::SocketComms::ISocketConnection&) override {}
    void onClientReceived(std::string_view, Halvorn::SocketComms::ISocketConnection&) override {}

    static std::string createALF(const Halvorn::Core::DateTime& time, std::uint32_t identifier,
                                 const AlertState& state);
    static std::string createALC(const AlertTable& table);
    static std::string createARC(const Halvorn::Core::DateTime& time, std::uint32_t identifier);

    // Closes a sentence text that begins with '$' and ends in '*' with its two-digit XOR checksum. Line ends
    // anywhere in the text are removed first. Throws std::invalid_argument on any other text.
    static std::string addChecksum(std::string_view text);

    // Never throws: anything but one whole, well-formed ACN gives command 'I'.
    static AlertCommand parseACN(std::string_view received);

    static IdentifierLocation locateIdentifier(std::string_view received);
    static bool verifyChecksum(std::string_view received);
};

}  // namespace Trelmar::BridgeAlert

#pragma once

#include <string_view>

namespace Trelmar::BridgeAlert {

// The kind of link a bridge alert transport reports on.
enum class AlertTransportKind { Serial = 0, File = 1 };

// "Serial" or "File", as trace lines name the kind.
constexpr std::string_view toString(AlertTransportKind kind) {
    return kind == AlertTransportKind::File ? "File" : "Serial";
}

// What a bridge alert transport reports to its owner. Called on the transport's caller threads and on the
// threads of its serial port.
class ITransportCallback {
public:
    virtual ~ITransportCallback() = default;

    // Bytes received on the line, exactly as one read delivered them.
    virtual void onDataReceived(AlertTransportKind kind, std::string_view text) = 0;
    virtual void onConnectionStateChanged(AlertTransportKind kind, bool connected) = 0;
    // May come back on the thread of a call the owner makes into the transport (write, connect).
    virtual void onTransportError(AlertTransportKind kind, std::string_view message) = 0;
};

}  // namespace Trelmar::BridgeAlert

// signalr-hub: a fake SignalR hub on its own, for checks against other clients.
//
//   signalr-hub <address> <port> <hub path> [--ping-ms N] [--send RECORD]... [--close-on-record]
//
// Prints "ready <port>" once it listens, "linked" after each handshake and "record <text>" for every record a
// client sends. After each handshake it sends the --send records (0x1E added) in order; with --close-on-record
// it answers the first record a client sends with a close record. Ends on SIGINT or SIGTERM.

#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "net/LoopbackSocket.h"
#include "signalr-hub/FakeSignalRHub.h"

namespace {

// A port number, 0 (any free one) to 65535, in decimal digits and nothing else.
std::optional<std::uint16_t> portNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<std::uint16_t> port = argc < 4 ? std::nullopt : portNumber(argv[2]);
    if (!port || !TrelmarTools::dottedIPv4(argv[1])) {
        std::cerr << "usage: signalr-hub <dotted IPv4 address> <port> <hub path> [--ping-ms N] [--send RECORD]... "
                     "[--close-on-record]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Halvorn::TestPeers::FakeSignalRHub hub(argv[1], *port, argv[3]);
    std::vector<std::string> scripted;
    bool closeOnRecord = false;
    for (int i = 4; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--ping-ms" && i + 1 < argc) {
            hub.setPingInterval(std::chrono::milliseconds(std::atoi(argv[++i])));
        } else if (option == "--send" && i + 1 < argc) {
            scripted.emplace_back(argv[++i]);
        } else if (option == "--close-on-record") {
            closeOnRecord = true;
        }
    }
    hub.setOnLinked([&hub, scripted] {
        std::cout << "linked" << std::endl;
        for (const auto& record : scripted) hub.send(record);
    });
    hub.setOnRecord([&hub, closeOnRecord](const std::string& record) {
        std::cout << "record " << record << std::endl;
        if (closeOnRecord) hub.sendClose();
    });
    std::cout << "ready " << hub.port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

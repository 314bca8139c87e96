#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace Trelmar {

// Tells systemd how the engine's life goes when it runs as a Type=notify service: one datagram per state to the
// unix socket named in NOTIFY_SOCKET, as sd_notify sends it. Without that variable (a console run) every call
// does nothing.
//
// Every message opens a socket of its own, so any thread may call it at any time. The order of what it says is kept
// here, in one place, for every thread that reports: once "STOPPING=1" has gone out (the termination watch's thread),
// no passing state of the start-up (`progress`, the starting thread) follows it, so what systemd hears last is what
// runs, or that nothing does.
class ServiceNotifier {
public:
    // The process's notifier, set up from NOTIFY_SOCKET at its first use.
    static const ServiceNotifier& instance();

    // socketName is a file-system path ("/run/systemd/notify") or an abstract name ("@name"). Anything else, a
    // relative path or a name too long for a unix socket address, leaves the notifier silent.
    explicit ServiceNotifier(std::string_view socketName);

    bool isEnabled() const { return !address.empty(); }

    // "READY=1": the configuration port accepts clients.
    void ready() const;
    // "STOPPING=1": a termination request arrived and the ordered shut-down begins.
    void stopping() const;
    // "STATUS=<text>", the line shown by `systemctl status`. Control characters of the text (a configuration
    // name is the client's) are written as escapes, so the text can never add an assignment of its own.
    void status(std::string_view text) const;
    // A status that tells a passing state of the start-up (which configuration starts, which receiver it waits for);
    // nothing once the engine has said that it stops.
    void progress(std::string_view text) const;

private:
    // Sends one datagram; a failure is written to the trace log and otherwise ignored.
    void send(std::string_view message) const;

    // The bytes of the socket address's path: an abstract name begins with its NUL, a path ends without one.
    std::string address;
    // Orders "STOPPING=1" and the start-up's progress; set once the former has gone out.
    mutable std::mutex orderMutex;
    mutable bool stopped = false;
};

}  // namespace Trelmar

// The notify messages as systemd reads them: one datagram per state at a path or an abstract name, and silence
// for a name that no unix socket address can carry.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/NotifySocket.h"
#include "app/ServiceNotifier.h"

namespace ServiceNotifierTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::NotifySocket;
using Trelmar::ServiceNotifier;

std::vector<std::string> texts(NotifySocket& socket) {
    std::vector<std::string> received;
    while (const auto message = socket.receive(received.empty() ? 5000ms : 0ms)) received.push_back(message->text);
    return received;
}

TEST(ServiceNotifier, SendsEachStateAsOneDatagramToAPathOrAnAbstractName) {
    for (NotifySocket::Kind kind : {NotifySocket::Kind::Path, NotifySocket::Kind::Abstract}) {
        NotifySocket socket(kind);
        const ServiceNotifier notifier(socket.name());
        ASSERT_TRUE(notifier.isEnabled()) << socket.name();
        notifier.ready();
        notifier.status("Running configuration 'Harbour'");
        notifier.stopping();
        EXPECT_EQ(texts(socket),
                  (std::vector<std::string>{"READY=1", "STATUS=Running configuration 'Harbour'", "STOPPING=1"}))
            << socket.name();
    }
}

// What systemd hears last is what runs: the start-up's passing states are no longer told once the engine has said
// that it stops, while the status of what runs still is.
TEST(ServiceNotifier, TheStartUpsProgressIsNotToldAfterStopping) {
    NotifySocket socket(NotifySocket::Kind::Abstract);
    const ServiceNotifier notifier(socket.name());
    notifier.progress("Waiting for the receiver at 10.0.0.1 of configuration 'Harbour'");
    notifier.stopping();
    notifier.progress("Waiting for the receiver at 10.0.0.1 of configuration 'Harbour'");
    notifier.status("No configuration running");
    EXPECT_EQ(texts(socket),
              (std::vector<std::string>{"STATUS=Waiting for the receiver at 10.0.0.1 of configuration 'Harbour'",
                                        "STOPPING=1", "STATUS=No configuration running"}));
}

TEST(ServiceNotifier, AStatusTextCannotAddAnAssignmentOfItsOwn) {
    NotifySocket socket(NotifySocket::Kind::Abstract);
    const ServiceNotifier notifier(socket.name());
    // A configuration's name is the client's text.
    notifier.status("Running configuration 'x\nREADY=1\rMAINPID=1'");
    EXPECT_EQ(texts(socket),
              (std::vector<std::string>{"STATUS=Running configuration 'x\\u000AREADY=1\\u000DMAINPID=1'"}));
}

TEST(ServiceNotifier, NamesThatNoSocketAddressCarriesLeaveItSilent) {
    const std::vector<std::string> names = {
        "",
        "@",
        "/",
        "run/systemd/notify",         // relative: sd_notify refuses it too
        "vsock:2:1234",               // a virtual machine's socket, not a unix one
        "/" + std::string(108, 'n'),  // no room for the terminating NUL
        "@" + std::string(108, 'n'),  // longer than an address holds
        std::string("/run\0x", 6),    // a NUL inside the path
    };
    for (const std::string& name : names) {
        const ServiceNotifier notifier(name);
        EXPECT_FALSE(notifier.isEnabled()) << name;
        notifier.ready();  // nothing to send to, and no failure
    }
}

}  // namespace

}  // namespace ServiceNotifierTestFile

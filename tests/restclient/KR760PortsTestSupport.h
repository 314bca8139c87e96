#pragma once

// Helpers for the port, stream and network tests of the KR760 client: a client for a unit with given capability
// flags, and the requests a fake took with their bodies.

#include <memory>
#include <string>
#include <vector>

#include "RestClientTestSupport.h"

namespace KR760PortsTest {

struct Unit {
    bool moxa = false;
    bool secondary = false;
    bool span = false;
    bool heading = false;
};

inline std::unique_ptr<RestClientTest::Client> makeUnitClient(
    Trelmar::Output::IOutputManager& output, const std::string& address, const Unit& unit,
    Trelmar::Input::TessarynCombinedNovAtel* dataConnector = nullptr,
    RestClientTest::Client::Timing timing = RestClientTest::shortTiming()) {
    Trelmar::Configuration::ReceiverInformation information;
    Trelmar::Configuration::ReceiverModel model;
    model.moxaInstalled = unit.moxa;
    model.secondaryPositioning = unit.secondary;
    model.spanModel = unit.span;
    model.headingModel = unit.heading;
    information.model = model;
    return std::make_unique<RestClientTest::Client>(
        output, dataConnector, information, Halvorn::SocketComms::SocketConfiguration(address, 80), nullptr, timing);
}

// "METHOD target body" (no body: "METHOD target").
inline std::vector<std::string> exchanges(const std::vector<Halvorn::TestPeers::RecordedRequest>& requests) {
    std::vector<std::string> found;
    for (const auto& request : requests) {
        found.push_back(request.method + " " + request.target + (request.body.empty() ? "" : " " + request.body));
    }
    return found;
}

}  // namespace KR760PortsTest

#pragma once

// Rows of resource reads for the parser tests of the KR760 client: each row gets a fresh client for its unit on a
// recording output manager, sets the fake's resources and reads them through their table rows in order, then checks
// the records, what the output manager was told, the requests, the error texts and the "KR760" trace lines.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KR760PortsTestSupport.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacStore.h"
#include "input/NovAtelInputTestSupport.h"
#include "input/TessarynCombinedNovAtel.h"

namespace KR760ParserTest {

using InputTest::RecordingOutputManager;
using RestClientTest::Client;

// Sets the resource to the value (unless empty) and, unless told otherwise, reads it through its row.
struct Step {
    std::string path;
    std::string value;
    bool read = true;
};

struct ParserRow {
    const char* name;
    std::vector<Step> steps;
    std::function<void(const Client&, RecordingOutputManager&)> check;
    // The resource requests of the steps, when not empty.
    std::vector<std::string> requests = {};
    // Texts of the "KR760" trace lines, in order (each found within its line).
    std::vector<std::string> traces = {};
    std::vector<std::string> errors = {};
    KR760PortsTest::Unit unit = {};
};

inline std::vector<std::pair<std::string, bool>> features(const RecordingOutputManager& output) {
    std::vector<std::pair<std::string, bool>> found;
    for (const auto& call : output.callsTo("setFeatureState")) {
        const auto& [feature, enabled] = call.as<std::string, bool>();
        found.emplace_back(feature, enabled);
    }
    return found;
}

template <typename Arg>
std::vector<Arg> arguments(const RecordingOutputManager& output, const std::string& name) {
    std::vector<Arg> found;
    for (const auto& call : output.callsTo(name)) found.push_back(call.only<Arg>());
    return found;
}

// A real GNSS data connector on the recording output manager, fed one solution set at a time.
struct DataConnector {
    explicit DataConnector(RecordingOutputManager& output)
        : connector(&output, nullptr, Trelmar::Input::TessarynCombinedNovAtel::kr760GNSSKind, 1, almanacs, leapSeconds),
          output(output) {}

    // The solution types of the epoch of one set of solutions of these raw types.
    std::vector<std::int32_t> epochTypes(double seconds, const std::vector<std::uint32_t>& rawTypes) {
        InputTest::feed(connector, InputTest::logAt(Halvorn::TestPeers::SatelliteSignalsBody{}, week, seconds));
        auto sequence = static_cast<std::uint16_t>(rawTypes.size());
        for (std::uint32_t raw : rawTypes) {
            Halvorn::TestPeers::PositionSolutionBody solution;
            solution.solutionType = raw;
            InputTest::feed(connector, InputTest::logAt(solution, week, seconds, --sequence));
        }
        const auto epoch = output.last("processEpoch");
        const auto& solutions = std::get<0>(epoch.as<std::vector<Trelmar::GNSSData::SolutionInformation>, std::int32_t,
                                                     bool, std::optional<Halvorn::NovAtel::INSPVAXLog>>());
        std::vector<std::int32_t> types;
        for (const auto& solution : solutions) types.push_back(static_cast<std::int32_t>(solution.getSolutionType()));
        return types;
    }

    static constexpr std::uint16_t week = 2300;
    Halvorn::Core::LeapSecondManager leapSeconds;
    Trelmar::GNSSData::AlmanacStore almanacs{leapSeconds};
    Trelmar::Input::TessarynCombinedNovAtel connector;
    RecordingOutputManager& output;
};

inline void expectTraces(const InputTest::TemporaryTrace& trace, const std::vector<std::string>& expected) {
    const auto lines = trace.lines(std::string(Client::traceChannel));
    ASSERT_EQ(lines.size(), expected.size()) << (lines.empty() ? "" : lines.front());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    }
}

inline void runRows(Halvorn::TestPeers::FakeKR760& receiver, const std::vector<ParserRow>& rows) {
    for (const ParserRow& row : rows) {
        SCOPED_TRACE(row.name);
        InputTest::TemporaryTrace trace;
        RecordingOutputManager output;
        auto client = KR760PortsTest::makeUnitClient(output, receiver.address(), row.unit);
        const std::size_t before = RestClientTest::resourceRequests(receiver.http().requests()).size();
        for (const Step& step : row.steps) {
            if (!step.value.empty()) receiver.setResource(step.path, Halvorn::String::JSON::parse(step.value));
            if (!step.read) continue;
            const auto* resource = Trelmar::Input::findResource(step.path);
            ASSERT_NE(resource, nullptr) << step.path;
            EXPECT_TRUE(client->readResource(*resource)) << step.path;
        }
        if (!row.requests.empty()) {
            EXPECT_EQ(RestClientTest::paths(RestClientTest::since(receiver, before)), row.requests);
        }
        row.check(*client, output);
        EXPECT_EQ(client->takeErrors(), row.errors);
        expectTraces(trace, row.traces);
    }
}

}  // namespace KR760ParserTest

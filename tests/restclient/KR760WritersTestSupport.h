#pragma once

// Rows for the GNSS, position, INS, NMEA and PTP writers of the KR760 client: each row gets a fresh fake KR760 on the
// test's address and a fresh client for its unit, which reads the stored state the row names through the resource
// rows, changes a copy of the client's settings and hands it to the table's writer. It then checks the
// requests with their bodies, the error texts, the exception and the "KR760" trace lines; after an accepted row the
// client's settings reflect the change and a second call with them sends nothing.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KR760ParserTestSupport.h"
#include "KR760WriterTestSupport.h"

namespace KR760WritersTest {

using InputTest::RecordingOutputManager;
using RestClientTest::Client;
using Trelmar::Configuration::KR760Settings;

struct WriterRow {
    const char* name;
    // Values other than the unit's defaults of resources among the reads.
    KR760WriterTest::Stored resources;
    // The resources read to learn the stored state, in order.
    std::vector<std::string_view> reads;
    std::function<void(KR760Settings&)> change;
    // "METHOD target body" of every resource request of the call.
    std::vector<std::string> requests;
    std::vector<std::string> errors = {};
    // what() of the exception the call throws.
    std::optional<std::string> thrown = {};
    // The settings read back after the call (default: the writer's part equals the wanted one).
    std::function<void(const KR760Settings& wanted, const KR760Settings& stored)> reflects = {};
    std::vector<std::string> traces = {};
    KR760PortsTest::Unit unit = {};
    Halvorn::TestPeers::KR760Scenario scenario = RestClientTest::quietScenario();
};

struct Writer {
    std::function<void(Client&, const KR760Settings&)> call;
    // Whether the writer's part of two settings records is the same.
    std::function<bool(const KR760Settings&, const KR760Settings&)> same;
};

inline void runWriterRows(const std::string& address, const Writer& writer, const std::vector<WriterRow>& rows) {
    for (const WriterRow& row : rows) {
        SCOPED_TRACE(row.name);
        Halvorn::TestPeers::FakeKR760 receiver(address, row.scenario);
        InputTest::TemporaryTrace trace;
        RecordingOutputManager output;
        auto client = KR760PortsTest::makeUnitClient(output, address, row.unit);
        KR760WriterTest::serve(receiver, *client, row.reads, row.resources);
        if (::testing::Test::HasFatalFailure()) return;
        KR760Settings wanted = client->getKR760Settings();
        row.change(wanted);

        std::size_t before = RestClientTest::resourceRequests(receiver.http().requests()).size();
        std::optional<std::string> thrown;
        try {
            writer.call(*client, wanted);
        } catch (const std::exception& error) {
            thrown = error.what();
        }
        EXPECT_EQ(KR760PortsTest::exchanges(RestClientTest::since(receiver, before)), row.requests);
        EXPECT_EQ(thrown, row.thrown);
        EXPECT_EQ(client->takeErrors(), row.errors);
        KR760ParserTest::expectTraces(trace, row.traces);
        if (thrown || !row.errors.empty() || row.requests.empty()) continue;

        const KR760Settings stored = client->getKR760Settings();
        if (row.reflects) {
            row.reflects(wanted, stored);
        } else {
            EXPECT_TRUE(writer.same(wanted, stored));
        }
        before = RestClientTest::resourceRequests(receiver.http().requests()).size();
        writer.call(*client, stored);
        EXPECT_TRUE(RestClientTest::since(receiver, before).empty());
        EXPECT_TRUE(client->takeErrors().empty());
    }
}

}  // namespace KR760WritersTest

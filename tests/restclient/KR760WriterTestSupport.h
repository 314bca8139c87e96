#pragma once

// Rows of writer tests of the KR760 client on one started client: before each row the fake serves its unit's
// values of the resources the rows touch, changed by the row, and the client reads them through the start-up read's
// own rows, so that every row starts from the state it names without a start-up read of its own.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RestClientTestSupport.h"

namespace KR760WriterTest {

using Stored = std::vector<std::pair<std::string, std::string>>;

inline void serve(Halvorn::TestPeers::FakeKR760& receiver, RestClientTest::Client& client,
                  const std::vector<std::string_view>& resources, const Stored& stored) {
    for (const auto& [path, value] : stored) {
        ASSERT_NE(std::find(resources.begin(), resources.end(), path), resources.end()) << path;
    }
    for (const std::string_view path : resources) {
        Halvorn::String::JSON value = Halvorn::TestPeers::KR760Scenario::defaults().resources.at(path);
        for (const auto& [changed, text] : stored) {
            if (changed == path) value = Halvorn::String::JSON::parse(text);
        }
        receiver.setResource(path, std::move(value));
    }
    for (const std::string_view path : resources) {
        const auto* row = Trelmar::Input::findResource(path);
        ASSERT_NE(row, nullptr) << path;
        ASSERT_TRUE(client.readResource(*row)) << path;
    }
    ASSERT_TRUE(client.takeErrors().empty());
}

}  // namespace KR760WriterTest

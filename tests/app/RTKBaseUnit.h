#pragma once

// A KR760 whose unit check always refuses it (it works as an RTK base station), on 127.0.0.213: a configuration
// for it fails its start at once. Tests that need a start to fail use it.

#include <string_view>

#include "core/JSON.h"
#include "fake-kr760/FakeKR760.h"

namespace EngineTest {

inline constexpr std::string_view rtkBaseAddress = "127.0.0.213";

inline constexpr std::string_view rtkBaseRefusal =
    "The KR760 receiver has been configured as an RTK base station. Please change this setting on the receiver and "
    "try again.";

class RTKBaseUnit {
public:
    RTKBaseUnit()
        : unit(std::string(rtkBaseAddress), Halvorn::TestPeers::KR760Scenario::fromJSON(Halvorn::String::JSON::parse(
                                                R"({"resources":{"/api/position/rtk":{"Enabled":true}}})"))) {}

    Halvorn::TestPeers::FakeKR760 unit;
};

}  // namespace EngineTest

#pragma once

#include <string>

#include "core/JSON.h"

// The two documents the save-loop program alternates between.
inline Halvorn::String::JSON saveLoopDocument(int which) {
    using Halvorn::String::JSON;
    // Long enough that a save spans more than one write of the file.
    JSON::Array outputs;
    for (int port = 9000; port < 9200; ++port) {
        outputs.emplace_back(
            JSON::Object{{"Type", JSON("VMS")}, {"OutputMethod", JSON("TCPSocket")}, {"Port", JSON(port + which)}});
    }
    return JSON(
        JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", JSON(JSON::Object{
                                                                         {"Name", JSON(which == 0 ? "Alpha" : "Bravo")},
                                                                         {"IP", JSON("192.168.1.10")},
                                                                         {"Receiver", JSON("KR760")},
                                                                         {"Outputs", JSON(std::move(outputs))},
                                                                     })}})}});
}

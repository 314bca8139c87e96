#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/JSON.h"

namespace Trelmar::Testing {

// A one-line expected text of tests/data/receivers/ (transcribed by hand, never produced by the code under
// test), without its line end.
inline std::string expectedReceiverText(const std::string& name) {
    std::ifstream file(std::string(TRELMAR_TEST_DATA_DIR) + "/receivers/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    std::string content = text.str();
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
    EXPECT_FALSE(content.empty()) << name;
    return content;
}

// The member keys of an object, comma-separated in order.
inline std::string memberKeys(const Halvorn::String::JSON& object) {
    std::string text;
    for (const auto& [key, value] : object.asObject()) text += (text.empty() ? "" : ",") + key;
    return text;
}

}  // namespace Trelmar::Testing

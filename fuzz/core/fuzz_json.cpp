// Reads arbitrary bytes as JSON text. For every accepted text the compact form must read back and
// write again to the same text, the indented form must read back to the same value, and reading
// from a stream must agree with reading from memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "core/JSON.h"

using Halvorn::String::JSON;
using Halvorn::String::JSONException;

namespace {

// The compact text of the value read from a source, or the reader's message prefixed with '!'.
template <typename Source>
std::string readAndWrite(Source&& source) {
    try {
        return JSON::parse(source).toString();
    } catch (const JSONException& error) {
        return std::string("!") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string fromMemory = readAndWrite(text);
    std::istringstream stream{std::string(text)};
    if (readAndWrite(stream) != fromMemory) std::abort();
    if (fromMemory.starts_with('!')) return 0;

    JSON once = JSON::parse(text);
    std::string written = once.toString();
    if (JSON::parse(written).toString() != written) std::abort();
    if (JSON::parse(once.toPrettyString()).toString() != written) std::abort();
    return 0;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ByteReader.h"
#include "logging/ALFConstants.h"
#include "logging/ALFPayloadWriter.h"

namespace Halvorn::Logging {

// How a file's Header describes one stream. Readers tell streams apart by the type path alone; the item codes
// and names are informative.
struct ALFStreamDescriptor {
    std::uint16_t streamId = 0;  // at least 1: id 0 is the metadata stream
    std::uint32_t dataCode = 0;
    std::string dataName;
    std::uint32_t deviceCode = 0;
    std::string deviceName;
    ALFConstants::TypePath typePath;
    std::string name;

    // Appends the descriptor in file order. A stream id below 1 is a contract violation.
    void write(ALFPayloadWriter& writer) const;
    // Reads one descriptor; std::out_of_range "Not enough bytes" when the payload ends inside it.
    static ALFStreamDescriptor read(Core::ByteReader& reader);
    // Bytes that write() appends.
    std::size_t encodedSize() const;

    friend bool operator==(const ALFStreamDescriptor&, const ALFStreamDescriptor&) = default;
};

// A text field: its 16-bit length, then that many bytes.
std::string readALFText(Core::ByteReader& reader);

}  // namespace Halvorn::Logging

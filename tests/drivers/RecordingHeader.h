#pragma once

// What a driver's recording announces: the stream descriptors of its first Header.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ByteReader.h"
#include "logging/ALFMetadata.h"
#include "logging/ALFStreamDescriptor.h"
#include "logging/ALFTestSupport.h"

namespace DriverTest {

// The names of the stream descriptors of a recording's first Header, in file order.
inline std::vector<std::string> headerNames(const std::filesystem::path& file) {
    for (const auto& record : ALFTest::parseFile(file)) {
        if (record.streamId != 0 ||
            record.metadataType() != static_cast<std::uint16_t>(Halvorn::Logging::ALFMetadataType::Header))
            continue;
        Halvorn::Core::ByteReader reader(record.payload);
        reader.readU16();     // type
        reader.readU32();     // day
        reader.readDouble();  // seconds
        std::vector<std::string> names;
        for (auto count = reader.readU16(); count > 0; --count)
            names.push_back(Halvorn::Logging::ALFStreamDescriptor::read(reader).name);
        return names;
    }
    return {};
}

}  // namespace DriverTest

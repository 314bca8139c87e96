/*
 * Writes and reads a stream's description as one run of fields. Writing, reading and the size sum
 * must agree on the fields and their widths, so a change to one needs the other two.
 */
#include "logging/ALFStreamDescriptor.h"

#include <gsl/assert>

namespace Halvorn::Logging {

std::string readALFText(Core::ByteReader& reader) { return reader.readString(reader.readU16()); }

void ALFStreamDescriptor::write(ALFPayloadWriter& writer) const {
    Expects(streamId >= 1);
    writer.writeU16(streamId);
    writer.writeU32(dataCode);
    writer.writeText(dataName);
    writer.writeU32(deviceCode);
    writer.writeText(deviceName);
    writer.writeU16List(typePath);
    writer.writeText(name);
}

ALFStreamDescriptor ALFStreamDescriptor::read(Core::ByteReader& reader) {
    ALFStreamDescriptor descriptor;
    descriptor.streamId = reader.readU16();
    descriptor.dataCode = reader.readU32();
    descriptor.dataName = readALFText(reader);
    descriptor.deviceCode = reader.readU32();
    descriptor.deviceName = readALFText(reader);
    // The inner read runs first and gives the number of entries.
    descriptor.typePath = reader.readU16List(reader.readU16());
    descriptor.name = readALFText(reader);
    return descriptor;
}

std::size_t ALFStreamDescriptor::encodedSize() const {
    // A descriptor with empty texts and path takes 18 bytes.
    return 2 + 4 + 2 + dataName.size() + 4 + 2 + deviceName.size() + 2 + 2 * typePath.size() + 2 + name.size();
}

}  // namespace Halvorn::Logging

/*
 * Shared steps of the log decoders: refuse a wrong id, rewind, then take fields in wire order,
 * turning degrees into radians on the way. Each read moves the message's position, so the order of
 * calls must follow the payload layout.
 */
#include "codecs/novatel/DecoderSupport.h"

#include <string>

#include "coordinates/Geodetic.h"
#include "coordinates/WGS84.h"
#include "core/Exceptions.h"

namespace Halvorn::NovAtel {

void expectId(const NBFMessage& message, std::uint16_t id, std::string_view name) {
    if (message.getMessageId() != id) {
        throw Core::Exceptions::InvalidMessage(std::string(name) + " decoder given message " +
                                               std::to_string(message.getMessageId()));
    }
}

std::uint32_t decodeCodeLog(NBFMessage& message, std::uint16_t id, std::string_view name) {
    expectId(message, id, name);
    message.rewind();
    return message.readUInt32();
}

bool readBool32(NBFMessage& message) { return message.readUInt32() == 1; }

double readFloatDegrees(NBFMessage& message) {
    return static_cast<double>(message.readFloat()) * Coordinates::degreesToRadians;
}

double readDoubleDegrees(NBFMessage& message) { return message.readDouble() * Coordinates::degreesToRadians; }

Core::GeodeticVector readGeodeticPosition(NBFMessage& message) {
    // Separate statements fix the order of the reads; as arguments of one call, they could run in
    // any order.
    const double latitude = readDoubleDegrees(message);
    const double longitude = readDoubleDegrees(message);
    const double height = message.readDouble();
    return Coordinates::makePosition(latitude, longitude, height);
}

}  // namespace Halvorn::NovAtel

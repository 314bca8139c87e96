#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace Halvorn::Logging::ALFConstants {

using TypePath = std::vector<std::uint16_t>;

// Item codes and names of the stream descriptors. Live streams carry the "IO" pair, static streams the "Raw
// Static" pair; the last three pairs belong to static kinds that are read but never recorded.
inline constexpr std::uint32_t ioDataCode = 0x01008901;
inline constexpr std::string_view ioDataName = "IO Data";
inline constexpr std::uint32_t ioDeviceCode = 0x01009F01;
inline constexpr std::string_view ioDeviceName = "IO Device";
inline constexpr std::uint32_t rawStaticDataCode = 40000000;
inline constexpr std::string_view rawStaticDataName = "Raw Static Data";
inline constexpr std::uint32_t rawStaticDeviceCode = 41000000;
inline constexpr std::string_view rawStaticDeviceName = "Raw Static Device";
inline constexpr std::uint32_t almanacDataCode = 0x01010D03;
inline constexpr std::string_view almanacDataName = "Almanac Data";
inline constexpr std::uint32_t almanacDeviceCode = 0x01010D01;
inline constexpr std::string_view almanacDeviceName = "Almanac";
inline constexpr std::uint32_t gpsEphemerisDataCode = 0x01010503;
inline constexpr std::uint32_t gpsEphemerisDeviceCode = 0x01010502;
inline constexpr std::string_view gpsEphemerisName = "GPS Ephemeris";
inline constexpr std::uint32_t glonassEphemerisDataCode = 0x0203A403;
inline constexpr std::uint32_t glonassEphemerisDeviceCode = 0x0203A401;
inline constexpr std::string_view glonassEphemerisName = "GLONASS Ephemeris";

// Kinds of live streams: the bytes one input connection received.
enum class LiveStreams : std::uint16_t {
    GPSReceiver = 0,
    LBandSBF = 1,
    HeadingInput = 2,
    Reserved3 = 3,
    IPCInput = 4,
    MFInput = 5,
    RTCMInput1 = 6,
    RTCMInput2 = 7,
    RTCMInput3 = 8,
    RTCMInput4 = 9,
    RTCMInput5 = 10,
    RTCMInput6 = 11,
    RTCMInput7 = 12,
    RTCMInput8 = 13,
    RTCMInput9 = 14,
    RTCMInput10 = 15,
    Unknown = 17,
    INSInput = 18,
    PositionInput = 19,
    InterferenceInput = 20,
    SecondaryPositionInput = 21,
};

// Kinds of static streams: data stored once at the start of every file.
enum class StaticStreams : std::uint16_t {
    AlmanacData = 0,
    GPSEphemeris = 1,
    GLONASSEphemeris = 2,
    GNSSRawStatic = 3,
    LBandRawStatic = 4,
    IPCRawStatic = 5,
    Unknown = 6,
};

// Type path of every live kind (20 entries; Unknown has none).
const std::map<LiveStreams, TypePath>& liveStreamPaths();
// Type path of every static kind (6 entries; Unknown has none).
const std::map<StaticStreams, TypePath>& staticStreamPaths();

// The path of a kind; Expects a kind with a path.
const TypePath& pathOf(LiveStreams kind);
const TypePath& pathOf(StaticStreams kind);

// The kind whose path equals the whole list; Unknown when no kind has it.
LiveStreams liveStreamOf(const TypePath& path);
StaticStreams staticStreamOf(const TypePath& path);

}  // namespace Halvorn::Logging::ALFConstants

#pragma once

#include <cstdint>
#include <vector>

#include "codecs/novatel/NBFMessage.h"
#include "gnssdata/AlmanacRecords.h"

namespace Halvorn::NovAtel {

inline constexpr std::uint16_t rawAlmanacMessageId = 74;          // RAWALM
inline constexpr std::uint16_t glonassRawAlmanacMessageId = 720;  // GLORAWALM
inline constexpr std::uint16_t galileoAlmanacMessageId = 1120;    // GALALMANAC
inline constexpr std::uint16_t qzssAlmanacMessageId = 1346;       // QZSSALMANAC
inline constexpr std::uint16_t beidouAlmanacMessageId = 1584;     // BDSALMANAC

// The almanac log decoders. Each takes a message of its own id (InvalidMessage otherwise); a payload too short
// for its layout, or a count of entries that the payload cannot hold, ends the decode with InvalidMessage and
// no record. Records begin with the log's header time.

// One BeiDou satellite; the angles are radians as the log gives them.
Trelmar::GNSSData::BeiDouAlmanacData decodeBDSALMANAC(NBFMessage& message);
// One Galileo satellite; the toa is turned from milliseconds into seconds.
Trelmar::GNSSData::GalileoAlmanacData decodeGALALMANAC(NBFMessage& message);
// Every QZSS satellite of the log, in log order.
std::vector<Trelmar::GNSSData::QZSSAlmanacData> decodeQZSSALMANAC(NBFMessage& message);
// The GPS almanac pages (SV 1 to 32) dated by the log's week page, and the UTC parameters of page 18.
Trelmar::GNSSData::GPSRawAlmanac decodeRAWALM(NBFMessage& message);
// The GLONASS almanacs of the log's string pairs, dated by its fifth string 5.
Trelmar::GNSSData::GLONASSRawAlmanac decodeGLORAWALM(NBFMessage& message);

}  // namespace Halvorn::NovAtel

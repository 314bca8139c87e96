#include "codecs/novatel/AlmanacDecoders.h"

#include "codecs/novatel/DecoderSupport.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "codecs/rtcm/BitSequence.h"
#include "core/DateTime.h"
#include "core/Exceptions.h"

namespace Halvorn::NovAtel {

using Constellations::Constellation;
using Constellations::SVIdentifier;
using Core::GPSTime;
using Core::Exceptions::InvalidMessage;
using RTCM::BitSequence;
using RTCM::readBits;
using RTCM::readSignedBits;
using RTCM::skipBits;
using namespace Trelmar::GNSSData;

namespace {

constexpr std::size_t qzssRecordSize = 104;
constexpr std::size_t subframeRecordSize = 32;  // SV ID and a 30-byte subframe
constexpr std::size_t subframeSize = 30;
constexpr std::size_t glonassStringRecordSize = 12;  // an 11-byte string and a reserved byte
constexpr std::size_t glonassStringSize = 11;
constexpr std::size_t expectedGPSPages = 32;
constexpr std::size_t expectedGLONASSAlmanacs = 24;

// The pi of the GPS interface document, for semicircles of the GPS pages; GLONASS uses the exact value.
constexpr double gpsSemicircle = 3.1415926535898;
constexpr double glonassSemicircle = 3.141592653589793;

constexpr std::uint16_t gpsWeekPage = 51;  // subframe 5 page 25
constexpr std::uint16_t gpsUTCPage = 56;   // subframe 4 page 18
constexpr std::uint16_t lastGPSAlmanacPage = 32;
constexpr double toaScale = 4096.0;  // s
constexpr std::int32_t weeksPerAlias = 256;
constexpr double aliasSeconds = 154828800.0;  // 256 weeks

// Checks the id, rewinds and gives the header time the records start with.
GPSTime openLog(NBFMessage& message, std::uint16_t id, const char* name) {
    expectId(message, id, name);
    message.rewind();
    return message.getTime();
}

// A week and toa in a constellation's own time, as the log gives them (the week held signed, as the records do).
AlmanacReference readReference(NBFMessage& message, double toaUnitsPerSecond) {
    AlmanacReference reference;
    reference.week = static_cast<std::int32_t>(message.readUInt32());
    reference.toa = message.readUInt32() / toaUnitsPerSecond;
    reference.valid = true;
    return reference;
}

// A normalised GPS time from a week and seconds of the log; not valid for a week that a GPS time cannot hold.
GPSTime normalisedTime(std::uint32_t week, double seconds) {
    if (week > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return {};
    }
    return GPSTime(static_cast<std::int32_t>(week), seconds);
}

double scaled(std::uint64_t value, int exponent) { return std::ldexp(static_cast<double>(value), exponent); }
double scaled(std::int64_t value, int exponent) { return std::ldexp(static_cast<double>(value), exponent); }

// A sign-magnitude field: the first bit is the sign (1 negative), the rest the magnitude.
std::int64_t readSignMagnitude(BitSequence& bits, unsigned count) {
    const bool negative = readBits(bits, 1) != 0;
    const auto magnitude = static_cast<std::int64_t>(readBits(bits, count - 1));
    return negative ? -magnitude : magnitude;
}

// The run of elements that the Galileo and QZSS layouts share: e, Omega dot, Omega0, omega, M0, af0, af1.
template <typename Record>
void readElementsAndClock(NBFMessage& message, Record& record) {
    record.eccentricity = message.readDouble();
    record.rateOfRightAscension = message.readDouble();
    record.longitudeOfAscendingNode = message.readDouble();
    record.argumentOfPerigee = message.readDouble();
    record.meanAnomaly = message.readDouble();
    record.af0 = message.readDouble();
    record.af1 = message.readDouble();
}

BitSequence readSubframe(NBFMessage& message, std::size_t size) { return RTCM::bytesToBits(message.readBytes(size)); }

// ---- GPS ----

// The week a week number modulo 256 names: of the alias in the receiver's own 256-week block and its two
// neighbours, the one nearest the receiver's week (the own block's on a tie; never one before week 0).
std::int32_t nearestWeekAlias(std::int32_t receiverWeek, std::uint32_t weekModulo256) {
    const std::int32_t own = (receiverWeek & ~(weeksPerAlias - 1)) + static_cast<std::int32_t>(weekModulo256);
    std::int32_t best = own;
    for (const std::int32_t candidate : {own - weeksPerAlias, own + weeksPerAlias}) {
        if (candidate >= 0 && std::abs(candidate - receiverWeek) < std::abs(best - receiverWeek)) {
            best = candidate;
        }
    }
    return best;
}

GPSAlmanacData decodeAlmanacPage(BitSequence bits, const GPSTime& received, std::uint16_t svId) {
    GPSAlmanacData page;
    page.receivedTime = received;
    page.satellite = SVIdentifier(svId, Constellation::GPS);
    skipBits(bits, 56);  // telemetry and handover words, data ID and page SV ID
    page.eccentricity = scaled(readBits(bits, 16), -21);
    page.toaTime = GPSTime(0, std::round(static_cast<double>(readBits(bits, 8)) * toaScale));
    page.deltaInclination = scaled(readSignedBits(bits, 16), -19) * gpsSemicircle;
    page.rateOfRightAscension = scaled(readSignedBits(bits, 16), -38);
    page.health = static_cast<std::int32_t>(readBits(bits, 8));
    page.sqrtA = scaled(readBits(bits, 24), -11);
    page.longitudeOfAscendingNode = scaled(readSignedBits(bits, 24), -23) * gpsSemicircle;
    page.argumentOfPerigee = scaled(readSignedBits(bits, 24), -23) * gpsSemicircle;
    page.meanAnomaly = scaled(readSignedBits(bits, 24), -23) * gpsSemicircle;
    const std::uint64_t af0High = readBits(bits, 8);
    page.af1 = scaled(readSignedBits(bits, 11), -38);
    const std::uint64_t af0Low = readBits(bits, 3);
    std::int64_t af0 = static_cast<std::int64_t>(af0High << 3 | af0Low);
    if (af0 >= 1024) {
        af0 -= 2048;
    }
    page.af0 = scaled(af0, -20);
    return page;
}

bool isJanuaryOrJulyFirstMidnight(const GPSTime& time) {
    const Core::DateTime date = Core::DateTime::fromGPSTime(time, 0.0, false);
    return (date.month == 1 || date.month == 7) && date.day == 1 && date.hour == 0 && date.minute == 0 &&
           date.second == 0 && date.millisecond == 0 && date.microsecond == 0;
}

// When the leap second named by page 18 takes effect: of the 256-week aliases of WN_LSF, from the one after
// the receiver's block downwards, the first whose day DN ends on a 1 January or 1 July midnight.
GPSTime leapSecondTime(std::int32_t receiverWeek, std::uint32_t weekModulo256, std::uint32_t dayNumber) {
    const std::int32_t start =
        (receiverWeek & ~(weeksPerAlias - 1)) + static_cast<std::int32_t>(weekModulo256) + weeksPerAlias;
    GPSTime time(start, dayNumber * Core::secondsPerDay);
    while (time.week != 0) {
        if (isJanuaryOrJulyFirstMidnight(time)) {
            return time;
        }
        time.seconds -= aliasSeconds;
        time.valid = time.normalise();
    }
    // No alias falls on such a midnight: take the week alias nearest the receiver's week, carrying what the
    // search left of the seconds.
    GPSTime nearest;
    nearest.week = nearestWeekAlias(receiverWeek, weekModulo256);
    nearest.seconds = time.seconds;
    nearest.valid = true;
    nearest.valid = nearest.normalise();
    return nearest;
}

GPSUTCData decodeUTCPage(BitSequence bits, const GPSTime& received) {
    GPSUTCData utc;
    utc.receivedTime = received;
    skipBits(bits, 192);  // words 1 and 2, ionosphere, A1, A0, tot, WNt
    utc.leapSeconds = static_cast<std::int32_t>(readSignedBits(bits, 8));
    const auto weekModulo256 = static_cast<std::uint32_t>(readBits(bits, 8));
    const auto dayNumber = static_cast<std::uint32_t>(readBits(bits, 8));
    utc.futureLeapSeconds = static_cast<std::int32_t>(readSignedBits(bits, 8));
    utc.leapSecondTime = leapSecondTime(received.week, weekModulo256, dayNumber);
    return utc;
}

// ---- GLONASS ----

struct GLONASSStringWalk {
    int stringsFive = 0;
    int lastEven = -1;
    GLONASSAlmanacData pending;
};

bool isAlmanacString(int m, int stringsFive) { return m >= 6 && m <= 15 && !(m >= 14 && stringsFive == 5); }

void readEvenString(BitSequence& bits, GLONASSAlmanacData& record) {
    skipBits(bits, 8);
    record.almanacUsable = static_cast<std::int32_t>(readBits(bits, 1));
    skipBits(bits, 2);  // satellite type
    record.satellite = SVIdentifier(static_cast<std::uint32_t>(readBits(bits, 5)), Constellation::GLONASS);
    skipBits(bits, 10);  // clock offset
    record.nodeLongitude = scaled(readSignMagnitude(bits, 21), -20) * glonassSemicircle;
    record.deltaInclination = scaled(readSignMagnitude(bits, 18), -20) * glonassSemicircle;
    record.eccentricity = scaled(readBits(bits, 15), -20);
}

void readOddString(BitSequence& bits, GLONASSAlmanacData& record) {
    skipBits(bits, 8);
    record.argumentOfPerigee = scaled(readSignMagnitude(bits, 16), -15) * glonassSemicircle;
    record.nodeTime = scaled(readBits(bits, 21), -5);
    record.periodCorrection = scaled(readSignMagnitude(bits, 22), -9);
}

void readDayAndInterval(BitSequence& bits, GLONASSTimeData& time) {
    skipBits(bits, 8);
    time.glonassTime.dayInInterval = static_cast<std::int32_t>(readBits(bits, 11));
    skipBits(bits, 33);  // tau c and a spare bit
    time.glonassTime.fourYearInterval = static_cast<std::int32_t>(readBits(bits, 5));
    time.glonassTime.valid = true;
}

}  // namespace

BeiDouAlmanacData decodeBDSALMANAC(NBFMessage& message) {
    BeiDouAlmanacData record;
    record.receivedTime = openLog(message, beidouAlmanacMessageId, "BDSALMANAC");
    record.satellite = SVIdentifier(message.readUInt32(), Constellation::BeiDou);
    record.reference = readReference(message, 1.0);
    record.sqrtA = message.readDouble();
    record.eccentricity = message.readDouble();
    record.argumentOfPerigee = message.readDouble();
    record.meanAnomaly = message.readDouble();
    record.longitudeOfAscendingNode = message.readDouble();
    record.rateOfRightAscension = message.readDouble();
    record.deltaInclination = message.readDouble();
    record.a0 = message.readDouble();
    record.a1 = message.readDouble();
    record.health = message.readUInt32();
    return record;
}

GalileoAlmanacData decodeGALALMANAC(NBFMessage& message) {
    GalileoAlmanacData record;
    record.receivedTime = openLog(message, galileoAlmanacMessageId, "GALALMANAC");
    record.satellite = SVIdentifier(message.readUInt32(), Constellation::Galileo);
    record.fnavReceived = message.readUInt32() != 0;
    record.inavReceived = message.readUInt32() != 0;
    record.e1bHealth = message.readUInt8();
    record.e5aHealth = message.readUInt8();
    record.e5bHealth = message.readUInt8();
    message.skip(1);                                    // reserved
    message.skip(4);                                    // IODa
    record.reference = readReference(message, 1000.0);  // the toa is sent in milliseconds
    readElementsAndClock(message, record);
    record.deltaSqrtA = message.readDouble();
    record.deltaInclination = message.readDouble();
    return record;
}

std::vector<QZSSAlmanacData> decodeQZSSALMANAC(NBFMessage& message) {
    const GPSTime received = openLog(message, qzssAlmanacMessageId, "QZSSALMANAC");
    const std::uint32_t count = message.readCount(qzssRecordSize);
    std::vector<QZSSAlmanacData> records;
    records.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        QZSSAlmanacData record;
        record.receivedTime = received;
        record.satellite = SVIdentifier(message.readUInt32(), Constellation::QZSS);
        const std::uint32_t week = message.readUInt32();
        record.reference = normalisedTime(week, message.readDouble());
        readElementsAndClock(message, record);
        message.skip(8);  // corrected mean motion
        record.semiMajorAxis = message.readDouble();
        record.inclination = message.readDouble();
        message.skip(4);  // health of the almanac page
        record.health = message.readUInt32();
        records.push_back(record);
    }
    return records;
}

GPSRawAlmanac decodeRAWALM(NBFMessage& message) {
    const GPSTime received = openLog(message, rawAlmanacMessageId, "RAWALM");
    message.skip(8);  // reference week and seconds
    const std::uint32_t count = message.readCount(subframeRecordSize);
    GPSRawAlmanac result;
    if (count == 0) {
        return result;
    }
    result.almanacs.reserve(expectedGPSPages);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t svId = message.readUInt16();
        if (svId >= 1 && svId <= lastGPSAlmanacPage) {
            result.almanacs.push_back(decodeAlmanacPage(readSubframe(message, subframeSize), received, svId));
        } else if (svId == gpsWeekPage) {
            BitSequence bits = readSubframe(message, subframeSize);
            skipBits(bits, 64);  // words 1 and 2, data ID, page SV ID and toa
            const std::int32_t week = nearestWeekAlias(received.week, static_cast<std::uint32_t>(readBits(bits, 8)));
            // Dates the pages before it; the pages after it in the log keep week 0.
            for (GPSAlmanacData& page : result.almanacs) {
                page.toaTime.week = week;
                page.toaTime.valid = true;
                page.toaTime.valid = page.toaTime.normalise();
            }
        } else if (svId == gpsUTCPage) {
            result.utc = decodeUTCPage(readSubframe(message, subframeSize), received);
        } else {
            message.skip(subframeSize);
        }
    }
    return result;
}

GLONASSRawAlmanac decodeGLORAWALM(NBFMessage& message) {
    const GPSTime received = openLog(message, glonassRawAlmanacMessageId, "GLORAWALM");
    message.skip(8);  // week and milliseconds
    const std::uint32_t count = message.readCount(glonassStringRecordSize);
    GLONASSRawAlmanac result;
    result.time.receivedTime = received;
    result.almanacs.reserve(expectedGLONASSAlmanacs);
    GLONASSStringWalk walk;
    for (std::uint32_t i = 0; i < count; ++i) {
        BitSequence bits = readSubframe(message, glonassStringSize);
        message.skip(1);  // reserved
        const int m = static_cast<int>(bits.peek(8) & 0x0FU);
        if (m == 5) {
            if (++walk.stringsFive == 5) {
                readDayAndInterval(bits, result.time);
            }
        } else if (!isAlmanacString(m, walk.stringsFive)) {
            continue;
        } else if (m % 2 == 0) {
            walk.pending = GLONASSAlmanacData{};
            walk.pending.receivedTime = received;
            readEvenString(bits, walk.pending);
            walk.lastEven = m;
        } else if (walk.lastEven == m - 1) {
            // An odd string completes the almanac of the even string before it; a repeat completes it again.
            readOddString(bits, walk.pending);
            result.almanacs.push_back(walk.pending);
        }
    }
    for (GLONASSAlmanacData& almanac : result.almanacs) {
        almanac.glonassTime = result.time.glonassTime;
    }
    return result;
}

}  // namespace Halvorn::NovAtel

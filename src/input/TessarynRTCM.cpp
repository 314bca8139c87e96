/*
 * Turns the RTCM messages of one correction link into time stamps and station or satellite updates
 * on that link's record in the engine status. Incoming bytes go through the split manager, and
 * both its outputs are connected here under the guard: decoded messages to onRTCMMessage, raw
 * bytes to onRawData. A message first resolves the link event, then has its full time rebuilt from
 * the Z-count, stamps the link and is finally dispatched by type. The update methods take the
 * output manager's mutex themselves, after decoding.
 */
#include "input/TessarynRTCM.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "codecs/rtcm/RTCMClockCorrections.h"
#include "codecs/rtcm/RTCMOrbitCorrections.h"
#include "codecs/rtcm/RTCMStationPosition.h"

namespace Trelmar::Input {

namespace {

using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GPSTime;

constexpr double secondsPerHour = 3600.0;
// A message time further than this before now is taken to belong to the current hour, s.
constexpr double previousHourLimit = 3590.0;

// The first pair is the kind of correction, the second the PPP service. Both are plain integers
// with the same values, and updateCorrections takes the service first, so swapped arguments would
// still compile.
constexpr std::int32_t orbitCorrections = 0;
constexpr std::int32_t clockCorrections = 1;
constexpr std::int32_t firstPPPService = 0;
constexpr std::int32_t secondPPPService = 1;

// The constellations of the station messages: GPS (types 1, 9 and 3) and GLONASS (type 31).
constexpr std::int32_t gpsCode = 1;
constexpr std::int32_t glonassCode = 2;

// Type 52 has no case in onRTCMMessage, so for it the rounding affects only the link's time stamp.
bool isRoundedToWholeSecond(std::uint16_t type) { return type == 39 || type == 51 || type == 52 || type == 57; }

// Works for any block type with a satellite member. Order and repeated satellites are kept.
template <typename Block>
std::vector<SVIdentifier> satellitesOf(const std::vector<Block>& blocks) {
    std::vector<SVIdentifier> satellites;
    satellites.reserve(blocks.size());
    for (const auto& block : blocks) satellites.push_back(block.satellite);
    return satellites;
}

}  // namespace

TessarynRTCM::TessarynRTCM(Output::IOutputManager* context, std::uint64_t linkUid)
    : context(context), linkUid(linkUid), splitManager(rtcmManager, nullManager), guard("RTCM input") {
    messageConnection = rtcmManager.messageReceived.connect([this](const Halvorn::RTCM::RTCMMessage& message) {
        guard.run(message.getType(), [&] { onRTCMMessage(message); });
    });
    // Raw bytes have no message type, so the guard gets 0 for them.
    dataConnection = nullManager.messageReceived.connect(
        [this](std::span<const std::byte> bytes) { guard.run(0, [&] { onRawData(bytes); }); });
}

void TessarynRTCM::onDisconnected() {
    // The event describes the current link only, so losing a link that is no longer selected does
    // not raise it.
    if (context->getCurrentLinkUid() == linkUid) context->setEventState(correctionLinkLostEvent, true);
}

// The content is ignored: the bytes only show that the link delivers data, so the present GNSS
// time is stamped and marked as not decoded.
void TessarynRTCM::onRawData(std::span<const std::byte>) { stampLinkTime(context->getGNSSTime(), false); }

GPSTime TessarynRTCM::messageTime(double zCount, const GPSTime& now) {
    GPSTime time = Halvorn::RTCM::zCountToTime(zCount, now);
    // A Z-count only gives the time within an hour, so near the turn of the hour the result can be
    // an hour too early. With now at 7199 s and a result of 3602 s the gap is 3597 s, and the time
    // becomes 7202 s, slightly ahead of now. A gap of exactly 3590 s is left alone.
    if (GPSTime::secondsSince(now, time) > previousHourLimit) {
        time.seconds += secondsPerHour;
        // The added hour can cross the end of the week. A time that was already invalid stays
        // invalid.
        if (time.valid) time.valid = time.normalise();
    }
    return time;
}

void TessarynRTCM::onRTCMMessage(const Halvorn::RTCM::RTCMMessage& message) {
    if (context->getCurrentLinkUid() == linkUid) context->setEventState(correctionLinkLostEvent, false);
    const GPSTime now = context->getGNSSTime();
    const std::uint16_t type = message.getType();
    double zCount = message.getModifiedZCount();
    // Rounded before the conversion, so the link stamp and the correction times both use the whole
    // second.
    if (isRoundedToWholeSecond(type)) zCount = std::round(zCount);
    const GPSTime time = messageTime(zCount, now);
    // Stamped before the dispatch, so a message of an unhandled type, or one whose body fails to
    // decode, still updates the link time.
    stampLinkTime(time, true);

    switch (type) {
        case 1:
        case 9:
        case 3:
        case 31:
            updateStation(message, time);
            break;
        case 38:
        case 50:
        case 56:
            updateOrbitCorrections(message, firstPPPService, time);
            break;
        case 48:
            updateOrbitCorrections(message, secondPPPService, time);
            break;
        case 39:
        case 51:
        case 57:
            updateClockCorrections(message, firstPPPService, time);
            break;
        case 49:
            updateClockCorrections(message, secondPPPService, time);
            break;
        case 44:
            updateType44(message, time);
            break;
        default:
            break;
    }
}

void TessarynRTCM::stampLinkTime(const GPSTime& time, bool decoded) {
    std::lock_guard lock(context->getMutex());
    for (auto& link : context->getEngineStatus().correctionLinks) {
        // A link that is not in the list is passed over without an error, and the search stops at
        // the first match.
        if (link.getUid() == static_cast<std::int64_t>(linkUid)) {
            link.updateTime(time, decoded);
            return;
        }
    }
}

void TessarynRTCM::updateStation(const Halvorn::RTCM::RTCMMessage& message, const GPSTime& time) {
    const std::uint16_t type = message.getType();
    std::optional<Halvorn::RTCM::StationPosition> position;
    // Only type 3 carries a position. It is decoded before the lock, so a damaged message changes
    // no station.
    if (type == 3) position = Halvorn::RTCM::decodeStationPosition(message);

    std::lock_guard lock(context->getMutex());
    GNSSData::CorrectionLink& link = context->getLink(linkUid);
    std::int32_t service = 0;
    // Service 2 takes precedence when the link has both, and a link with neither ignores station
    // messages.
    if (link.hasService(2)) {
        service = 2;
    } else if (link.hasService(3)) {
        service = 3;
    } else {
        return;
    }
    GNSSData::StationService& stations = link.getStationService(service);
    const std::int32_t stationId = message.getStationId();
    if (position) {
        stations.updateStationPosition(stationId, gpsCode, position->position);
    } else {
        // Reached by types 1, 9 and 31; the first two count as GPS. A type 3 message updates the
        // position and not this time.
        stations.updateStationTime(stationId, type == 31 ? glonassCode : gpsCode, time);
    }
}

void TessarynRTCM::updateCorrections(std::int32_t service, std::int32_t kind,
                                     const std::vector<SVIdentifier>& satellites, const GPSTime& time,
                                     std::int32_t source, bool clearFirst) {
    std::lock_guard lock(context->getMutex());
    GNSSData::CorrectionLink& link = context->getLink(linkUid);
    // Corrections for a service the link does not have are dropped without an error.
    if (link.hasService(service)) {
        link.getPPPService(service).updateCorrections(kind, satellites, time, source, clearFirst);
    }
}

void TessarynRTCM::updateClockCorrections(const Halvorn::RTCM::RTCMMessage& message, std::int32_t service,
                                          const GPSTime& time) {
    const auto [source, blocks] = Halvorn::RTCM::decodeClockCorrections(message);
    // A message without sub-blocks names no satellite: there is nothing to stamp, and no constellation whose
    // stored clock times it could replace.
    if (blocks.empty()) return;
    // Only the first block is examined, so the message is treated as holding a single
    // constellation. A GPS message passes clearFirst as true, a Galileo message as false.
    const bool galileo = blocks.front().satellite.getConstellation() == Halvorn::Constellations::Constellation::Galileo;
    updateCorrections(service, clockCorrections, satellitesOf(blocks), time, source, !galileo);
}

void TessarynRTCM::updateOrbitCorrections(const Halvorn::RTCM::RTCMMessage& message, std::int32_t service,
                                          const GPSTime& time) {
    const auto [source, blocks] = Halvorn::RTCM::decodeOrbitCorrections(message);
    // Orbit corrections never ask for clearing first, whatever the constellation.
    updateCorrections(service, orbitCorrections, satellitesOf(blocks), time, source, false);
}

void TessarynRTCM::updateType44(const Halvorn::RTCM::RTCMMessage& message, const GPSTime& time) {
    const std::vector<SVIdentifier> satellites = satellitesOf(Halvorn::RTCM::decodeType44(message));
    // One type 44 message counts as both clock and orbit correction for the same satellites. The
    // two calls lock separately, so a reader can see the clock times updated before the orbit
    // times.
    updateCorrections(secondPPPService, clockCorrections, satellites, time, sourceId, false);
    updateCorrections(secondPPPService, orbitCorrections, satellites, time, sourceId, false);
}

}  // namespace Trelmar::Input

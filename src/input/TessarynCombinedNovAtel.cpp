/*
 * Dispatches the receiver's NovAtel logs by message id to handlers that decode them and pass the
 * results to the almanac store, the leap-second table, the output manager or the embedded RTCM
 * input. A log arrives through the message manager's signal at onNBFMessage, which runs the rest
 * inside the guard: it resolves the data link event, looks up the route, hands the handler a
 * working copy and stores the raw bytes if the handler returned a snapshot id. Handlers decode
 * before they take a lock. The monitoring setters share the connector mutex with the INS handlers,
 * so switching a display off cannot interleave with a log that is filling it.
 */
#include "input/TessarynCombinedNovAtel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "codecs/novatel/AlmanacDecoders.h"
#include "codecs/novatel/IdentityDecoders.h"
#include "codecs/rtcm/RTCMMessage.h"
#include "core/DateTime.h"
#include "gnssdata/BeamSatellite.h"
#include "gnssdata/ScintillationMonitor.h"
#include "input/NovAtelDataFunctions.h"
#include "input/SolutionEpoch.h"
#include "receivers/settings/ReceiverUtilities.h"

namespace Trelmar::Input {

namespace {

namespace NovAtel = Halvorn::NovAtel;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GPSTime;
using Halvorn::Core::MJDTime;

// The leap-second entry of the count before an announced change is dated this long before the log, s.
constexpr double previousCountAge = 1209600.0;
// Start and step of a spectrum are rounded to this many decimals, so 1.23456 is published as
// 1.235.
constexpr std::int32_t spectrumDecimals = 3;

// One bit per input kind: kindBit(2) is 4, which makes everyKind 7, gnssKinds 5 and kr3Only 1. The
// result has eight bits, so a kind above 7 would give 0 and match no route.
constexpr std::uint8_t kindBit(std::uint32_t kind) { return static_cast<std::uint8_t>(1U << kind); }
constexpr std::uint8_t everyKind = kindBit(0) | kindBit(1) | kindBit(2);
constexpr std::uint8_t gnssKinds = kindBit(0) | kindBit(2);
constexpr std::uint8_t kr3Only = kindBit(0);

// The snapshot id of the first satellite of a constellation.
std::int32_t snapshotOf(SVIdentifier satellite) {
    return TessarynCombinedNovAtel::almanacSnapshotBase + static_cast<std::int32_t>(satellite.getIndex());
}

// For logs that carry the almanac of a single satellite. An empty result only keeps the log out of
// the static stream; the caller has by then already given the record to the almanac store.
std::optional<std::int32_t> snapshotOfValid(SVIdentifier satellite) {
    if (!satellite.isValid()) return std::nullopt;
    return snapshotOf(satellite);
}

// The place of a bit of the INSPVAX extended status among the decoded flags.
constexpr std::size_t extendedStatusFlag(std::uint8_t bit) {
    // The result is the position in insExtendedStatusBits, not the bit number itself, because the
    // decoded flags are indexed by that position.
    for (std::size_t i = 0; i < NovAtel::insExtendedStatusBits.size(); ++i) {
        if (NovAtel::insExtendedStatusBits[i] == bit) return i;
    }
    // convergedFlag is constexpr, so a bit that is not in the table reaches this throw during
    // compilation and stops the build instead of failing at run time.
    throw std::logic_error("not an extended status flag");
}
constexpr std::size_t convergedFlag = extendedStatusFlag(6);

}  // namespace

// One row of the dispatch table: a message id, the member function that handles it and the mask of
// input kinds that accept it.
struct TessarynCombinedNovAtel::Route {
    std::uint16_t messageId;
    Handler handler;
    std::uint8_t kinds;

    bool takes(std::uint32_t kind) const { return (kinds & kindBit(kind)) != 0; }
};

// Returns a pointer into a table with static lifetime, or null for an id without a row. The input
// kind is not considered here; the caller checks it with takes().
const TessarynCombinedNovAtel::Route* TessarynCombinedNovAtel::findRoute(std::uint16_t messageId) {
    // In ascending id order.
    static constexpr std::array<Route, 17> routes{{
        {NovAtel::rawAlmanacMessageId, &TessarynCombinedNovAtel::onRawAlmanac, gnssKinds},
        {NovAtel::insAttitudeMessageId, &TessarynCombinedNovAtel::onINSAttitude, gnssKinds},
        {NovAtel::glonassRawAlmanacMessageId, &TessarynCombinedNovAtel::onGLONASSAlmanac, gnssKinds},
        {NovAtel::galileoAlmanacMessageId, &TessarynCombinedNovAtel::onGalileoAlmanac, gnssKinds},
        {NovAtel::lbandTrackStatMessageId, &TessarynCombinedNovAtel::onBeamTracking, everyKind},
        {NovAtel::qzssAlmanacMessageId, &TessarynCombinedNovAtel::onQZSSAlmanac, gnssKinds},
        {NovAtel::insPVAXMessageId, &TessarynCombinedNovAtel::onINSPVAX, gnssKinds},
        {NovAtel::beidouAlmanacMessageId, &TessarynCombinedNovAtel::onBeiDouAlmanac, gnssKinds},
        {NovAtel::lbandBeamTableMessageId, &TessarynCombinedNovAtel::onBeamTable, gnssKinds},
        {NovAtel::halvornRawRTCMDataMessageId, &TessarynCombinedNovAtel::onRawRTCM, gnssKinds},
        {NovAtel::halvornInfoMessageId, &TessarynCombinedNovAtel::onUnitInformation, gnssKinds},
        {NovAtel::halvornStatusMessageId, &TessarynCombinedNovAtel::onLinkStatus, gnssKinds},
        {NovAtel::powerSpectralDensityMessageId, &TessarynCombinedNovAtel::onSpectrum, everyKind},
        {NovAtel::satelliteSignalsMessageId, &TessarynCombinedNovAtel::onSatelliteSignals, gnssKinds},
        {NovAtel::positionSolutionMessageId, &TessarynCombinedNovAtel::onPositionSolution, gnssKinds},
        {NovAtel::itDetectStatusMessageId, &TessarynCombinedNovAtel::onInterference, kr3Only},
        {NovAtel::radioStatusMessageId, &TessarynCombinedNovAtel::onPTPStatus, kr3Only},
    }};
    // The binary search relies on the rows being sorted by id. A new row put in the wrong place
    // can make its own id, or a neighbour's, impossible to find.
    const auto found = std::lower_bound(routes.begin(), routes.end(), messageId,
                                        [](const Route& route, std::uint16_t id) { return route.messageId < id; });
    // lower_bound stops at the first id that is not smaller, so an id lying between two rows lands
    // on the later one. The equality test turns that into no route.
    return found != routes.end() && found->messageId == messageId ? &*found : nullptr;
}

// The output manager is dereferenced here and must not be null. The embedded correction input is
// tied to the link that is current at construction and keeps that uid afterwards.
TessarynCombinedNovAtel::TessarynCombinedNovAtel(Output::IOutputManager* context,
                                                 Halvorn::Logging::ALFStaticStream* staticStream, std::uint32_t kind,
                                                 std::uint32_t solutionFormat, GNSSData::AlmanacStore& almanacStore,
                                                 Halvorn::Core::LeapSecondManager& leapSeconds)
    : context(context),
      rtcmInput(context, context->getCurrentLinkUid()),
      staticStream(staticStream),
      kind(kind),
      solutionFormat(solutionFormat),
      almanacStore(almanacStore),
      leapSeconds(leapSeconds),
      guard("NovAtel data input") {
    // The slot captures this. The connection is scoped and declared last, so it is destroyed first
    // and no log can reach a partly destroyed connector.
    messageConnection =
        messageManager.messageReceived.connect([this](const NovAtel::NBFMessage& message) { onNBFMessage(message); });
    if (staticStream != nullptr) {
        for (const std::int32_t id : {beamTableSnapshot, unitInformationSnapshot, linkStatusSnapshot}) {
            staticStream->registerId(id, 1);
        }
        // The bound is inclusive because getMaximumIndex is itself a valid index. Every id that
        // snapshotOf can produce is registered here before the first log is stored.
        for (std::uint32_t index = 0; index <= SVIdentifier::getMaximumIndex(); ++index) {
            staticStream->registerId(almanacSnapshotBase + static_cast<std::int32_t>(index), 1);
        }
    }
}

TessarynCombinedNovAtel::~TessarynCombinedNovAtel() = default;

void TessarynCombinedNovAtel::onDisconnected() { context->setEventState(dataLinkLostEvent, true); }

// The offset argument counts only when enabling. Clearing happens under the connector lock, which
// an epoch holds throughout, so an epoch in progress cannot publish a heading after the clear.
void TessarynCombinedNovAtel::setHeadingMonitoring(bool enabled, double offset) {
    std::lock_guard lock(mutex);
    headingMonitoring = enabled;
    if (enabled) {
        headingDisplayOffset = offset;
    } else {
        context->clearHeading();
        headingDisplayOffset = 0.0;
    }
}

void TessarynCombinedNovAtel::setINSMonitoring(bool enabled) {
    std::lock_guard lock(mutex);
    insMonitoring = enabled;
    // Cleared under the lock that the INS handlers hold while publishing, so a log handled at the
    // same moment cannot put old data back. The latest INSPVAX record is left as it was.
    if (!enabled) context->clearINS();
}

void TessarynCombinedNovAtel::setRTKMonitoring(bool enabled) {
    std::lock_guard lock(mutex);
    rtkMonitoring = enabled;
    if (!enabled) context->setEventState(rtkPositionUnavailableEvent, false);
}

void TessarynCombinedNovAtel::setScintillationMonitor(bool attach, GNSSData::ScintillationMonitor* monitor) {
    std::lock_guard lock(mutex);
    scintillationMonitoring = attach;
    // The member still points to the previous monitor here, so that is the one being reset. It
    // must happen before the pointer is replaced below, since the argument is normally null on
    // detaching.
    if (!attach && scintillationMonitor != nullptr) {
        scintillationMonitor->reset();
        context->clearScintillationHistory();
    }
    scintillationMonitor = monitor;
    if (monitor != nullptr) context->setScintillationHistory(monitor->getZ4History());
}

void TessarynCombinedNovAtel::setPPPSource(std::optional<std::int32_t> tier) {
    std::lock_guard lock(mutex);
    pppSource = tier;
}

// Returns a copy made under the lock, so the caller can read it while the data thread replaces the
// record. It is empty until an INSPVAX log has arrived with INS monitoring on.
std::optional<NovAtel::INSPVAXLog> TessarynCombinedNovAtel::getLatestINSPVAX() const {
    std::lock_guard lock(mutex);
    return latestINSPVAX;
}

void TessarynCombinedNovAtel::onNBFMessage(const NovAtel::NBFMessage& message) {
    const std::uint16_t id = message.getMessageId();
    // The route table would refuse these logs for this kind as well. Returning before the guard
    // also keeps them from resolving the data link event, so only the two accepted logs show that
    // this input is alive.
    if (kind == lbandKind && id != NovAtel::lbandTrackStatMessageId && id != NovAtel::powerSpectralDensityMessageId) {
        return;
    }
    guard.run(id, [&] {
        // Done before the lookup, so a log without a handler still counts as a sign of life, and
        // so does one whose decoding fails afterwards.
        resolveDataLinkEvent(message.getTime());
        const Route* route = findRoute(id);
        if (route == nullptr || !route->takes(kind)) return;
        // Decoders move the read cursor and need a message they can change, while the one received
        // is const.
        working = message;
        const std::optional<std::int32_t> snapshot = (this->*route->handler)(working);
        // The bytes come from the received message, not from the working copy. A handler that
        // throws never gets this far, so a log that failed to decode is not stored.
        if (snapshot && staticStream != nullptr) staticStream->store(*snapshot, message.getBytes());
    });
}

void TessarynCombinedNovAtel::resolveDataLinkEvent(const GPSTime& time) {
    // Measured against the last log that resolved the event, not the last one received. With logs
    // at 100.0, 100.5 and 101.0 s the first and third resolve it and the second returns here.
    if (lastLogTime && GPSTime::secondsSince(time, *lastLogTime) < 1.0) return;
    context->setEventState(dataLinkLostEvent, false);
    lastLogTime = time;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onRawAlmanac(NovAtel::NBFMessage& message) {
    const GNSSData::GPSRawAlmanac almanac = NovAtel::decodeRAWALM(message);
    for (const auto& record : almanac.almanacs) almanacStore.addGPSAlmanac(record);
    // Called for every such log, even one without UTC data, because the function also processes
    // the pending GLONASS records.
    updateLeapSeconds(almanac.utc);
    // The log covers the whole constellation, so it is filed under one fixed satellite instead of
    // one id per record.
    return snapshotOf(SVIdentifier::first(Constellation::GPS));
}

void TessarynCombinedNovAtel::updateLeapSeconds(const GNSSData::GPSUTCData& utc) {
    // A log without the UTC page carries no counts: taking its zeros would date a count of 0 that never held.
    if (utc.leapSecondTime.valid) {
        // The count at a time, when the table has one; an empty table or a time before its first entry has none.
        const auto countAt = [&](const auto& time) -> std::optional<double> {
            // Both clauses are needed: out_of_range derives from logic_error, so the runtime_error
            // clause would not catch it.
            try {
                return leapSeconds.getLeapSeconds(time);
            } catch (const std::out_of_range&) {
                return std::nullopt;
            } catch (const std::runtime_error&) {
                return std::nullopt;
            }
        };
        const double current = utc.leapSeconds;
        const double future = utc.futureLeapSeconds;
        // The entry is dated at the broadcast event time moved on by the new count. The lookup and
        // the add below use this same shifted time, so a repeated log finds its own entry.
        MJDTime eventTime(utc.leapSecondTime);
        eventTime += future;
        // An empty optional compares unequal to any number, so a missing count is added just like
        // a differing one.
        if (countAt(eventTime) != future) leapSeconds.add(eventTime, future);
        // When the two counts differ, the future entry alone would not cover the present. The
        // current count therefore gets its own entry, unless the table already gives it for the
        // time of the log.
        if (current != future && countAt(utc.receivedTime) != current) {
            GPSTime before = utc.receivedTime;
            // 1209600 s is exactly two weeks, so week 2300 at 100000 s becomes week 2298 at 100000
            // s. The subtraction can leave the seconds negative, hence the normalise call before
            // the conversion.
            before.seconds -= previousCountAge;
            before.valid = before.normalise();
            leapSeconds.add(MJDTime(before), current);
        }
        // Looked up again because the additions above may have changed the answer. Without a count
        // there is no UTC time to compute and the file is left alone.
        if (const auto count = countAt(utc.receivedTime)) {
            Halvorn::Core::DateTime now(1980, 1, 6, 0, 0, 0);
            // Counts from the GPS epoch and subtracts the leap seconds to get UTC; with a count of
            // 18 the result is 18 s behind GPS time. The 64-bit cast matters because the product
            // passes the 32-bit range from week 3551.
            now.addSeconds(static_cast<std::int64_t>(utc.receivedTime.week) * 604800 -
                           static_cast<std::int64_t>(std::trunc(*count)));
            // The time of week is added in microseconds to keep its fraction: 345600.25 s becomes
            // 345600250000.
            now.addMicroseconds(std::llround(utc.receivedTime.seconds * 1e6));
            leapSeconds.updateFile(now);
        }
    }
    // Outside the validity test on purpose of order: it runs for each raw almanac log, and after
    // any new leap-second entries are in the table.
    almanacStore.processPendingGLONASS();
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onINSAttitude(NovAtel::NBFMessage& message) {
    const NovAtel::INSAttitudeLog attitude = NovAtel::decodeINSATT(message);
    std::lock_guard lock(mutex);
    if (insMonitoring) {
        Halvorn::Encoders::INSRecord record;
        // No converged flag is read from this log, so false stands in for the one onINSPVAX
        // passes. The heading deviation and the detailed status keep their defaults.
        record.status = insStateCode(attitude.insStatus, false);
        record.heading = attitude.azimuth;
        record.pitch = attitude.pitch;
        record.roll = attitude.roll;
        context->setINSData(record);
    }
    return std::nullopt;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onGLONASSAlmanac(NovAtel::NBFMessage& message) {
    const GNSSData::GLONASSRawAlmanac almanac = NovAtel::decodeGLORAWALM(message);
    for (const auto& record : almanac.almanacs) almanacStore.addGLONASSAlmanac(record);
    almanacStore.setGLONASSFourYearInterval(almanac.time);
    return snapshotOf(SVIdentifier::first(Constellation::GLONASS));
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onGalileoAlmanac(NovAtel::NBFMessage& message) {
    const GNSSData::GalileoAlmanacData almanac = NovAtel::decodeGALALMANAC(message);
    almanacStore.addGalileoAlmanac(almanac);
    // One log describes one satellite, so each gets its own snapshot id.
    return snapshotOfValid(almanac.satellite);
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onBeamTracking(NovAtel::NBFMessage& message) {
    std::vector<GNSSData::BeamAssignment::Entry> entries;
    for (const auto& channel : NovAtel::decodeLBANDTRACKSTAT(message)) {
        entries.push_back({channel.beamName, channel.trackingState == 2, channel.cn0});
    }
    removeExcludedBeams(entries);
    // Each input kind reports its own beam: 0 the KR3's, 1 and 2 the KR760's two engines.
    const auto beamId = static_cast<std::int32_t>(kind);
    // Made before the manager's mutex is taken below, with the same filtered entries that go into
    // the engine status.
    context->setBeamStatusEvents(beamId, entries);
    std::lock_guard lock(context->getMutex());
    context->getEngineStatus().lbandInformation.setBeamEntries(beamId, entries);
    return std::nullopt;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onQZSSAlmanac(NovAtel::NBFMessage& message) {
    for (const auto& record : NovAtel::decodeQZSSALMANAC(message)) almanacStore.addQZSSAlmanac(record);
    return snapshotOf(SVIdentifier::first(Constellation::QZSS));
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onINSPVAX(NovAtel::NBFMessage& message) {
    NovAtel::INSPVAXLog log = NovAtel::decodeINSPVAX(message);
    std::lock_guard lock(mutex);
    if (insMonitoring) {
        Halvorn::Encoders::INSRecord record;
        // The state code depends on the converged flag as well as on the INS status, which is why
        // this log can give a finer state than the attitude log.
        record.status = insStateCode(log.insStatus, log.extendedStatus.flags[convergedFlag]);
        record.heading = log.azimuth;
        record.headingSD = log.azimuthDeviation;
        record.pitch = log.pitch;
        record.roll = log.roll;
        record.detailedStatus = insStatusText(log.insStatus);
        context->setINSData(record);
        // Moved last, after the record has taken what it needs. With INS monitoring off the log is
        // decoded but not kept.
        latestINSPVAX = std::move(log);
    }
    return std::nullopt;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onBeiDouAlmanac(NovAtel::NBFMessage& message) {
    const GNSSData::BeiDouAlmanacData almanac = NovAtel::decodeBDSALMANAC(message);
    almanacStore.addBeiDouAlmanac(almanac);
    return snapshotOfValid(almanac.satellite);
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onBeamTable(NovAtel::NBFMessage& message) {
    std::vector<GNSSData::BeamSatellite> satellites;
    for (const auto& beam : NovAtel::decodeLBANDBEAMTABLE(message)) {
        GNSSData::BeamSatellite satellite;
        satellite.name = beam.name;
        // A beam without a valid longitude stays in the list, at 0.0.
        satellite.longitude = beam.longitude.valid ? beam.longitude.value : 0.0;
        satellites.push_back(std::move(satellite));
    }
    removeExcludedBeams(satellites);
    std::lock_guard lock(context->getMutex());
    context->getEngineStatus().lbandInformation.setBeamSatellites(satellites);
    return beamTableSnapshot;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onRawRTCM(NovAtel::NBFMessage& message) {
    const std::vector<std::uint8_t> bytes = NovAtel::decodeHALVORNRAWRTCMDATA(message);
    // Calls the correction input directly, past its own message managers and guard. An exception
    // from there ends in this connector's guard.
    rtcmInput.onRTCMMessage(Halvorn::RTCM::RTCMMessage::fromBytes(bytes));
    return std::nullopt;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onUnitInformation(NovAtel::NBFMessage& message) {
    const ServiceEntitlements entitlements = entitlementsOf(NovAtel::decodeHALVORNINFO(message).serviceBits);
    entitledServices.insert(entitledServices.end(), entitlements.entitled.begin(), entitlements.entitled.end());
    {
        std::lock_guard lock(context->getMutex());
        context->getEngineStatus().lbandInformation.updateServices(entitlements.table, entitlements.pro ? 1 : 0);
    }
    // After the L-band link changed, so that the configured links copy its new flags.
    context->updateLinkServices();
    std::lock_guard lock(mutex);
    proFlag = entitlements.pro;
    return unitInformationSnapshot;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onLinkStatus(NovAtel::NBFMessage& message) {
    const NovAtel::HalvornStatusLog status = NovAtel::decodeHALVORNSTATUS(message);
    context->setCorrectionLinkEvent(status.tracking, status.locked);
    std::lock_guard lock(context->getMutex());
    context->getEngineStatus().lbandInformation.setStatus(lbandStatusWord(status.tracking, status.locked));
    return linkStatusSnapshot;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onSpectrum(NovAtel::NBFMessage& message) {
    NovAtel::PowerSpectralDensityLog log = NovAtel::decodeITPSDFINAL(message);
    Halvorn::Encoders::RFSpectrum spectrum;
    spectrum.mode = spectrumBandTypeOf(log.mode);
    spectrum.signalType = spectrumBandOf(log.frequency);
    spectrum.start = Configuration::roundToPrecision(log.start, spectrumDecimals);
    spectrum.step = Configuration::roundToPrecision(log.step, spectrumDecimals);
    // The samples are moved out to avoid copying them, so log.samples must not be used after this.
    spectrum.power = std::move(log.samples);
    context->setRFSpectrum(spectrum);
    return std::nullopt;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onSatelliteSignals(NovAtel::NBFMessage& message) {
    // Stored before the epoch step, which compares its time with the pending solutions. Solutions
    // and signals may complete an epoch in either order, so both handlers lead to
    // processSolutionEpoch.
    latestTracking = NovAtel::decodeSatelliteSignals(message);
    // Passed on for every signals log, whether or not an epoch follows, including the {0, 0.0}
    // result when no satellite qualifies.
    context->setSBASCorrection(strongestSBAS(*latestTracking));
    processSolutionEpoch();
    return std::nullopt;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onPositionSolution(NovAtel::NBFMessage& message) {
    onSolution(NovAtel::decodeSolution(message, solutionFormat));
    return std::nullopt;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onInterference(NovAtel::NBFMessage& message) {
    context->setInterference(interferenceOf(NovAtel::decodeITDETECTSTATUS(message)));
    return std::nullopt;
}

std::optional<std::int32_t> TessarynCombinedNovAtel::onPTPStatus(NovAtel::NBFMessage& message) {
    const auto [status, source] = ptpStatusOf(NovAtel::decodeMessage2465(message));
    context->setPTPStatus(status, source);
    return std::nullopt;
}

}  // namespace Trelmar::Input

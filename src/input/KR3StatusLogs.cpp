// The status logs of the older receiver's command link: how each one updates the command connector's copy of
// the receiver's settings and the engine status.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/DateTime.h"
#include "core/StringUtils.h"
#include "events/EventLogger.h"
#include "input/KR3NovAtelConfiguration.h"
#include "input/TessarynCombinedNovAtel.h"
#include "receivers/settings/ReceiverUtilities.h"

namespace Trelmar::Input {

using namespace Halvorn::NovAtel;
using Configuration::FilterMode;
using Configuration::FilterSignal;
using Configuration::InterferenceFilter;

namespace {

constexpr std::uint16_t rxConfigMessageId = 128;
// Component types in the VERSION log: onVersion takes the firmware version from the entry with
// this type and the model capabilities from the entry of type gnssCardComponent. Entries of other
// types are passed over in its loop.
constexpr std::uint32_t receiverSoftwareComponent = 0x3A7A000A;
constexpr std::uint32_t gnssCardComponent = 1;

// The time-base system of SETTIMEBASE as the primary timing source.
const std::map<std::uint32_t, std::string> constellationTimingNames{{0, "GPS"}, {2, "GALILEO"}, {3, "BEIDOU"}};

// Constellation code to the event that reports it disabled.
const std::map<std::int32_t, std::int32_t> constellationDisabledEvents{{1, 255}, {2, 265}, {3, 275}, {4, 285}};

using OptionalSignal = std::optional<bool> Configuration::SignalTrackingSettings::*;
using PlainSignal = bool Configuration::SignalTrackingSettings::*;
// Ties a signal code to the event reported when that signal is switched off and to the setting
// that stores the switch. Some switches are plain bools and others are optional, empty when the
// card lacks the signal, so the member pointer is a variant and onTrackSignal writes through it
// with std::visit.
struct SignalEvent {
    std::int32_t event;
    std::variant<PlainSignal, OptionalSignal> member;
};
// TRACKSIGNAL signal code to its event and tracking switch.
const std::map<std::uint32_t, SignalEvent> signalDisabledEvents{
    {4, {258, &Configuration::SignalTrackingSettings::gpsL5AndSBASL5}},
    {7, {267, &Configuration::SignalTrackingSettings::glonassL2}},
    {11, {287, &Configuration::SignalTrackingSettings::galileoAltBOCAndE5A}},
    {12, {288, &Configuration::SignalTrackingSettings::galileoE5B}},
    {20, {277, &Configuration::SignalTrackingSettings::beiDouB2A}},
    {22, {278, &Configuration::SignalTrackingSettings::beiDouB2B}},
};

// ITSPECTRALANALYSIS frequency code to the analysed band; other codes are GPS L1.
const std::map<std::uint32_t, std::int32_t> spectrumBands{
    {1, 1},   {2, 3},   {3, 4},   {5, 2},  {6, 19},  {7, 6},  {8, 7},   {9, 8},   {11, 10}, {12, 14},
    {13, 16}, {14, 17}, {15, 18}, {17, 9}, {18, 15}, {19, 5}, {21, 11}, {22, 12}, {23, 13}};

// ITPROGFILTCONFIG frequency code to the filter's constellation (absent for the L-band) and signal.
struct FilterBand {
    // Empty means the filter belongs to no constellation; filterOf copies it unchanged into the
    // filter.
    std::optional<std::int32_t> constellation;
    FilterSignal signal;
};
const std::map<std::uint32_t, FilterBand> filterBands{
    {0, {1, FilterSignal::L1}},   {1, {1, FilterSignal::L2}},     {2, {2, FilterSignal::L1}},
    {3, {2, FilterSignal::L2}},   {6, {{}, FilterSignal::LBand}}, {7, {4, FilterSignal::E1}},
    {9, {4, FilterSignal::E5B}},  {11, {3, FilterSignal::B1I}},   {12, {3, FilterSignal::B2I}},
    {21, {3, FilterSignal::B1C}}, {23, {3, FilterSignal::B2B}}};

// The notch width code of a reported bandwidth (MHz).
std::int32_t notchBandwidthCode(double bandwidth) {
    struct Range {
        double low;
        double high;
        std::int32_t code;
    };
    // Each range is a tolerance around one nominal width, so a value that is slightly off after
    // conversion still matches. A reported 0.5 gives code 1 and 2.45 gives code 3, while 0.3 falls
    // between two ranges and is rejected.
    static constexpr Range ranges[] = {{0.14, 0.16, 0}, {0.4, 0.6, 1}, {0.9, 1.1, 2}, {2.4, 2.6, 3}};
    for (const Range& range : ranges)
        if (bandwidth >= range.low && bandwidth <= range.high) return range.code;
    // The exception leaves through filterOf before updateFilterList is called, so a bad width
    // leaves the stored filter list as it was.
    throw std::invalid_argument("Invalid notch bandwidth received: " + std::to_string(bandwidth));
}

// Translates one reported filter into the form kept in the settings. Whatever the log doesn't
// determine stays at the default of InterferenceFilter.
InterferenceFilter filterOf(const ITProgFiltConfigLog& log) {
    InterferenceFilter filter;
    // Maps the reported id 0 to 1 and every other id to 2. updateFilterList depends on this range
    // because it uses id - 1 as an index.
    filter.id = log.filterId == 0 ? 1 : 2;
    // Mode 0 is a notch and mode 1 a band-pass filter. When such a filter is reported as switched
    // off, the mode becomes Disable but the cut-off frequency is still stored, so the last tuning
    // stays visible.
    if (log.mode == 0 || log.mode == 1) {
        filter.mode = log.enabled ? (log.mode == 0 ? FilterMode::Notch : FilterMode::BandPass) : FilterMode::Disable;
        filter.cutOffFrequency = Configuration::roundToPrecision(log.centreFrequency, 4);
        // A band-pass filter has no width code. The width of a notch is converted even when the
        // notch is disabled, so an out-of-range width throws in that case too.
        if (log.mode == 0) filter.notchBandwidth = notchBandwidthCode(log.bandwidth);
    } else {
        filter.mode = FilterMode::Disable;
    }
    // A frequency code absent from the table leaves constellation and signal at their defaults
    // instead of failing the whole log.
    const auto band = filterBands.find(log.frequency);
    if (band != filterBands.end()) {
        filter.constellation = band->second.constellation;
        filter.signal = band->second.signal;
    }
    return filter;
}

// The receiver's own NTRIP client is the network port of type 26.
constexpr std::uint32_t ntripClientPortType = 26;

// Decides whether a status entry describes a source of corrections. One match is enough: a listed
// port type, a name that isReceiverPortName accepts, or one of the two literal names.
// onSourceStatus drops the rest before the state is worked out.
bool countsAsSource(const NTRIPStatusEntry& entry) {
    static constexpr std::uint32_t portTypes[] = {1, 2, 3, 23, 24, 25, 26, 29, 46, 47, 48};
    return std::find(std::begin(portTypes), std::end(portTypes), entry.value3) != std::end(portTypes) ||
           isReceiverPortName(entry.name) || entry.name == "UNKNOWN" || entry.name == "QMX08";
}

// The correction source state from the counting data-source entries (status value1, port type value3).
Halvorn::Encoders::NTRIPInformation makeNTRIPInformation(const std::vector<NTRIPStatusEntry>& counting) {
    // Both stay empty until an entry supplies them. The list is read to its end, so among several
    // client entries the last one decides, and the same holds for the other entries through
    // lastOther.
    std::optional<std::uint32_t> status;
    std::optional<std::uint32_t> sourceType;
    bool clientSeen = false;
    const NTRIPStatusEntry* lastOther = nullptr;
    for (const auto& entry : counting) {
        if (entry.value3 == ntripClientPortType) {
            status = entry.value1;
            sourceType = ntripClientPortType;
            clientSeen = true;
        } else {
            lastOther = &entry;
        }
    }
    // The client takes precedence once its status is 2 or more. Below that, the last other entry
    // supplies the status, but the source type stays with the client if one was seen. With a
    // client at status 1 and another port at status 2, the result is Locked with source 0. Reading
    // *status is valid here because clientSeen is set together with it.
    if (lastOther != nullptr && (!clientSeen || *status < 2)) {
        status = lastOther->value1;
        if (!clientSeen) sourceType = lastOther->value3;
    }
    Halvorn::Encoders::NTRIPInformation information;
    information.stateText = "Unlocked";
    // Status 2 is the locked state; 0, 1 and 3 give state 2 with the text "Unlocked". A status
    // outside 0 to 3 matches neither branch, so state keeps its default and the text stays
    // "Unlocked".
    if (status == 2U) {
        information.state = 1;
        information.stateText = "Locked";
    } else if (status == 0U || status == 1U || status == 3U) {
        information.state = 2;
    }
    // Source 0 is the receiver's own NTRIP client, 1 is any other port.
    information.source = sourceType == ntripClientPortType ? 0 : 1;
    return information;
}

}  // namespace

// Keeps the list sorted by id with at most one filter for each of the ids 1 and 2. If filter 2
// arrives first the list is [2]; filter 1 is then inserted in front, giving [1, 2], and later
// reports replace their own slot.
void updateFilterList(std::vector<InterferenceFilter>& filters, const InterferenceFilter& filter) {
    if (filters.empty()) {
        filters.push_back(filter);
    } else if (filters.size() == 1) {
        if (filters.front().id == filter.id) {
            filters.front() = filter;
        } else if (filters.front().id == 1 && filter.id == 2) {
            filters.push_back(filter);
        } else if (filters.front().id == 2 && filter.id == 1) {
            filters.insert(filters.begin(), filter);
        }
    } else if (filters.size() == 2) {
        // With two filters present, id 1 sits at index 0 and id 2 at index 1. This holds because
        // the branches above keep that order and filterOf yields no other id.
        filters[filter.id - 1] = filter;
    }
}

// Entry point for a received binary log. It works on a copy because dispatch and the handlers
// below it take a non-const message, while the caller's message must stay unchanged.
void KR3NovAtelConfiguration::onNBFMessage(const NBFMessage& message) {
    NBFMessage working = message;
    guard.run(working.getMessageId(), [&] {
        // The stored configuration: each embedded command record is handled like the log of its id.
        if (working.getMessageId() == rxConfigMessageId) {
            // The embedded record goes through this method again and so gets its own guard.run
            // call under its own message id. The recursion happens before dispatch takes the
            // mutex, so the inner call locks it for itself.
            onNBFMessage(NBFMessage::fromRXCONFIG(working));
        } else {
            dispatch(working);
        }
    });
}

// Routes a decoded log either to one of four handlers that manage their own locking or, under the
// mutex, to applySettingsLog.
void KR3NovAtelConfiguration::dispatch(NBFMessage& message) {
    // These are decoded without the command lock; their handlers take it for the update.
    switch (message.getMessageId()) {
        case logListMessageId:
            onLogList(decodeLOGLIST(message));
            return;
        case softLoadStatusMessageId:
            onSoftloadStatus(decodeSOFTLOADSTATUS(message));
            return;
        case ipStatusMessageId:
            onIPStatus(decodeIPSTATUS(message));
            return;
        case luaStatusMessageId:
            onLuaStatus(decodeLUASTATUS(message));
            return;
        default:
            break;
    }
    // Held for the whole of applySettingsLog, which is why the handlers called from there change
    // currentSettings without locking. Taking it before the switch would lock the same mutex a
    // second time in onSoftloadStatus and onLuaStatus.
    Lock lock(mutex);
    applySettingsLog(message);
}

// Updates currentSettings from one log and passes on to the context what the rest of the program
// shows. The caller must hold the mutex. The result tells whether the message id is known here,
// not whether a setting changed: a log whose port or code is ignored still returns true.
bool KR3NovAtelConfiguration::applySettingsLog(NBFMessage& message) {
    auto& settings = currentSettings;
    switch (message.getMessageId()) {
        case versionMessageId:
            onVersion(message);
            break;
        case trackSVMessageId:
            onTrackSV(decodeTRACKSV(message));
            break;
        case spoofingDetectionConfigurationMessageId:
            // The setting field of this log is the signal code that signalDisabledEvents is keyed
            // by, so the log is treated as a report on signal tracking and not as a spoofing
            // setting.
            onTrackSignal(decodeSpoofingDetectionConfiguration(message));
            break;
        case assignLBandBeamMessageId:
            onLBandBeam(decodeASSIGNLBANDBEAM(message));
            break;
        case itProgFiltConfigMessageId:
            onFilterConfig(decodeITPROGFILTCONFIG(message));
            break;
        case ntripStatusMessageId:
            onSourceStatus(decodeMessage2075(message));
            break;
        case rxStatusMessageId:
            onReceiverStatus(decodeRXSTATUS(message));
            break;
        case skCalibrateStatusMessageId:
            onCalibrationStatus(decodeSKCALIBRATESTATUS(message));
            break;
        case interfaceModeMessageId:
            onInterfaceMode(decodeINTERFACEMODE(message));
            break;
        case serialConfigMessageId:
            onSerialConfig(decodeSERIALCONFIG(message));
            break;
        case icomConfigMessageId:
            onICOMConfig(decodeICOMCONFIG(message));
            break;
        case serialProtocolMessageId: {
            const auto log = decodeSERIALPROTOCOL(message);
            // Ports 1 and 2 are stored under 0 and 1; logs for other ports are ignored. Any
            // protocol code except 1 is read as RS232.
            if (log.port == 1 || log.port == 2)
                settings.serialPorts.at(log.port - 1).protocol =
                    log.protocol == 1 ? Configuration::SerialProtocol::RS422 : Configuration::SerialProtocol::RS232;
            break;
        }
        case ipConfigMessageId: {
            const auto log = decodeIPCONFIG(message);
            // Reports for interfaces other than 2 must not overwrite the LAN mode. Address mode 1
            // is DHCP; every other value is shown as Static.
            if (log.interface == 2) settings.lan.mode = log.addressMode == 1 ? "DHCP" : "Static";
            break;
        }
        case dnsConfigMessageId: {
            const auto servers = decodeDNSCONFIG(message);
            // The settings hold a single DNS server, so the first one is kept. An empty list
            // clears the stored address instead of leaving a stale one.
            settings.lan.dns = servers.empty() ? std::string() : servers.front();
            break;
        }
        case antennaPowerMessageId: {
            const std::uint32_t code = decodeANTENNAPOWER(message);
            auto& gnss = settings.gnss;
            // Codes 0 and 1 switch both antennas together, 3 powers just the primary and 4 just
            // the secondary. With any other code, such as 2, both switches keep their previous
            // values.
            if (code == 0 || code == 1) {
                gnss.primaryAntennaVoltage = gnss.secondaryAntennaVoltage = code == 1;
            } else if (code == 3 || code == 4) {
                gnss.primaryAntennaVoltage = code == 3;
                gnss.secondaryAntennaVoltage = code == 4;
            }
            break;
        }
        case rtkSourceMessageId: {
            // Source type 10 is the automatic choice; every other type is shown as "Off".
            const bool automatic = decodeRTKSOURCE(message).type == 10;
            settings.corrections.rtk = automatic ? "Auto" : "Off";
            context->setFeatureState("RTK ", automatic);
            break;
        }
        case ppsControlMessageId: {
            const auto log = decodePPSCONTROL(message);
            settings.gnss.ppsEnabled = log.switchCode == 1;
            settings.gnss.ppsPolarityPositive = log.polarityPositive;
            // The pulse width is scaled down by 1000 and loses its fraction, so 1500 is stored as
            // 1.
            settings.gnss.ppsPulseWidth = static_cast<std::int32_t>(log.pulseWidth / 1000);
            break;
        }
        case sbasControlMessageId: {
            const bool enabled = decodeSBASCONTROL(message).enabled;
            settings.corrections.sbas = enabled;
            context->setSBASEnabled(enabled);
            break;
        }
        case ggaQualityMessageId: {
            // The quality of PPP solutions, the position type that the command word "PPP" selects.
            for (const auto& [type, quality] : decodeGGAQUALITY(message)) {
                // The log lists a quality for several position types. The search ends at the first
                // entry of type 69, and without one the stored value stays as it was.
                if (type == 69) {
                    settings.nmea.dqi = static_cast<std::int32_t>(quality);
                    break;
                }
            }
            break;
        }
        case nmeaTalkerMessageId:
            settings.nmea.talker =
                decodeNMEATALKER(message) == 1 ? Configuration::NMEATalker::Auto : Configuration::NMEATalker::GP;
            break;
        case headingOffsetMessageId:
            settings.position.headingOffset = decodeHEADINGOFFSET(message).headingOffset;
            break;
        case setTimeBaseMessageId: {
            const auto log = decodeSETTIMEBASE(message);
            const auto name = constellationTimingNames.find(log.primarySystem);
            // The check comes before the assignment, so an unknown system leaves the previous
            // timing source in place. Code 1, for example, has no entry and throws.
            if (name == constellationTimingNames.end())
                throw std::out_of_range("SETTIMEBASE: unknown primary system " + std::to_string(log.primarySystem));
            settings.gnss.primaryTimingSource = name->second;
            break;
        }
        case ntripConfigMessageId: {
            const auto log = decodeNTRIPCONFIG(message);
            // Other ports can carry NTRIP settings as well, and their logs must not switch the
            // client's state. The client counts as enabled when type and protocol are both 2.
            if (log.port == ntripClientPortType) {
                settings.corrections.ntrip = log.type == 2 && log.protocol == 2;
                context->setFeatureState("NTRIP", settings.corrections.ntrip);
            }
            break;
        }
        case raimModeMessageId:
            settings.position.raimMode = decodeRAIMMODE(message).mode == 6;
            break;
        case pppSourceMessageId: {
            const std::uint32_t source = decodePPPSOURCE(message);
            // Stays empty for automatic selection, so the data connector can tell "AUTO" from a
            // fixed tier: source 7 gives tier 1, source 5 gives tier 2 and source 100 passes no
            // value.
            std::optional<std::int32_t> tier;
            if (source == 7) {
                settings.position.pppMode = "VREL";
                tier = 1;
            } else if (source == 5) {
                settings.position.pppMode = "KASTO";
                tier = 2;
            } else if (source == 100) {
                settings.position.pppMode = "AUTO";
            } else {
                // Leaves the outer switch, so an unknown source changes neither the stored mode
                // nor the data connector.
                break;
            }
            if (dataConnector != nullptr) dataConnector->setPPPSource(tier);
            break;
        }
        case elevationCutoffMessageId: {
            const auto log = decodeELEVATIONCUTOFF(message);
            // Constellation 0 carries the mask that the settings hold; an angle for a single
            // constellation is ignored.
            if (log.constellation == 0) {
                settings.gnss.elevationMask = log.angle;
                // The engine status is guarded by the context's mutex, taken here while the
                // command mutex is already held. onVersion and onLBandBeam use the same order, and
                // code that took the two the other way round could deadlock with them.
                std::lock_guard outputLock(context->getMutex());
                context->getEngineStatus().setElevationMask(log.angle);
            }
            break;
        }
        case nmeaFormatMessageId: {
            const auto log = decodeNMEAFORMAT(message);
            // The precision setting follows field 0; formats of other fields are skipped.
            if (log.field == 0) {
                // The digits after the last point give the number of decimals: "10.4" yields 4. A
                // format without a point throws, while text after the point that is no number
                // leaves the precision unchanged.
                const auto point = log.format.rfind('.');
                if (point == std::string::npos) throw std::invalid_argument("Argument must contain a decimal point");
                const auto decimals = Halvorn::String::toNumber<int>(std::string_view(log.format).substr(point + 1));
                if (decimals) settings.nmea.precision = *decimals;
            }
            break;
        }
        case itSpectralAnalysisMessageId: {
            const auto log = decodeITSPECTRALANALYSIS(message);
            // Modes 0 to 3 map directly onto the enumeration values, so its order must match the
            // receiver's codes. Anything above 3 becomes Off, which keeps the cast within those
            // values.
            settings.rfSpectrum.bandType = log.mode <= 3 ? static_cast<Configuration::RFSpectrumBandType>(log.mode)
                                                         : Configuration::RFSpectrumBandType::Off;
            // Frequency code 5 becomes band 2, for example, and a code missing from the table,
            // such as 10, becomes band 0.
            const auto band = spectrumBands.find(log.frequency);
            settings.rfSpectrum.band =
                static_cast<Configuration::RFSpectrumBand>(band == spectrumBands.end() ? 0 : band->second);
            context->setRFSpectrumPath(settings.rfSpectrum.band == Configuration::RFSpectrumBand::LBand);
            context->setFeatureState("RFSpectrum", true);
            break;
        }
        case itFrontEndModeMessageId: {
            // Band codes 2, 3 and 4 each have their own switch and other bands are ignored. Mode 1
            // is the one that means HDR.
            const auto [band, mode] = decodeITFRONTENDMODE(message);
            const bool hdr = mode == 1;
            if (band == 2) settings.hdrMode.l1 = hdr;
            if (band == 3) settings.hdrMode.l2 = hdr;
            if (band == 4) settings.hdrMode.primaryLBand = hdr;
            break;
        }
        case modeLog2288MessageId: {
            const auto [mode, value] = decodeMessage2288(message);
            // Modes 0 and 1 select version 3 and 4. Another mode keeps the stored version, but the
            // navigation point is taken over in every case.
            if (mode == 0) settings.nmea.sorkelVersion = 3;
            if (mode == 1) settings.nmea.sorkelVersion = 4;
            settings.nmea.sorkelNavPoint = static_cast<std::int32_t>(value);
            break;
        }
        case spoofingDetectionModeMessageId: {
            const bool enabled = decodeSpoofingDetectionMode(message);
            settings.spoofing.enabled = enabled;
            // Sets 0 for off and 1 for on. The value 2, spoofing detected, comes from
            // onReceiverStatus.
            context->setSpoofingState(enabled ? 1 : 0);
            break;
        }
        case ptpModeMessageId: {
            const bool enabled = decodePTPMODE(message) == 3;
            settings.ptp.status = enabled ? "Enabled" : "Disabled";
            context->setFeatureState("PTP", enabled);
            break;
        }
        case ptpProfileMessageId: {
            static const std::map<std::uint32_t, std::string> profiles{{0, "UDP_EndToEnd"},
                                                                       {1, "UDP_PeerToPeer"},
                                                                       {2, "Ethernet_EndToEnd"},
                                                                       {3, "Ethernet_PeerToPeer"},
                                                                       {6, "ITU-T"}};
            const auto profile = profiles.find(decodePTPPROFILE(message));
            // Profile codes outside the table, such as 4, keep the profile stored before.
            if (profile != profiles.end()) settings.ptp.profile = profile->second;
            break;
        }
        case ptpTimescaleMessageId:
            settings.ptp.timescale = decodePTPTIMESCALE(message) == 0 ? "PTP" : "UTC";
            break;
        default:
            return false;
    }
    return true;
}

// Follows a firmware upgrade through its status codes. Completion can't be read from one code:
// status 2 means finished when it comes directly after 8, and in any other place it leaves the
// state alone. The sequence 7, 8, 2 therefore gives InProgress, InProgress, Complete.
void KR3NovAtelConfiguration::onSoftloadStatus(std::uint32_t status) {
    std::lock_guard lock(mutex);
    switch (status) {
        case 1:
            upgradeStatus.state = UpgradeState::NotStarted;
            break;
        case 2:
            if (previousSoftloadStatus == 8) upgradeStatus.state = UpgradeState::Complete;
            break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 9:
        case 10:
        case 11:
        case 13:
            upgradeStatus.state = UpgradeState::InProgress;
            break;
        case 8:
            // No change of state yet; the code is remembered below so that a following 2 can be
            // recognised as the end of the upgrade.
            break;
        default:
            // Reached by every code not listed above, such as 12.
            upgradeStatus.state = UpgradeState::Error;
            break;
    }
    // Must come after the switch, since case 2 compares against the status received before this
    // one.
    previousSoftloadStatus = status;
}

// Clears the waiting flags when one of two known scripts reports status 2, then wakes whoever
// waits for the startup. Other statuses and other scripts return without a signal.
void KR3NovAtelConfiguration::onLuaStatus(const LuaStatusLog& log) {
    Lock lock(mutex);
    if (log.status != 2) return;
    // The startup script ends both waits, whereas the factory reset script below ends just its own
    // and leaves awaitingStartup set.
    if (log.scriptName == "autoexec.lua") {
        awaitingStartup = false;
        awaitingFactoryReset = false;
    } else if (log.scriptName == "factoryreset.lua") {
        awaitingFactoryReset = false;
    } else {
        return;
    }
    // Released before the signal so that a woken thread needing this mutex doesn't have to wait
    // for this method to let go of it.
    lock.unlock();
    startupSignal.notify_all();
}

// Learns which card and firmware are connected, publishes the capabilities and adjusts the signal
// switches to the card. reportedModelName, set here, also decides later whether onTrackSV accepts
// GLONASS reports.
void KR3NovAtelConfiguration::onVersion(NBFMessage& message) {
    const auto components = decodeVERSION(message);
    const Configuration::GNSSCardInfo card = Configuration::describeGNSSCard(components);
    context->setGNSSInformation({card});
    for (const auto& component : components) {
        if (component.type == gnssCardComponent) {
            // Fills receiverModel from the card's component and returns false for a card it has no
            // capabilities for. The exception then skips the tracking update and the stored
            // snapshot, although the card information has already been passed to the context.
            if (!Configuration::readCardCapabilities(component, receiverModel)) {
                throw std::invalid_argument("VERSION: the GNSS card's model has no capabilities (hardware version \"" +
                                            component.hardwareVersion + "\")");
            }
        } else if (component.type == receiverSoftwareComponent) {
            receiverModel.version = component.softwareVersion;
        }
    }
    // Called after the loop because the card and the firmware version come from different
    // components, in whatever order the log lists them.
    context->setReceiverCapabilities(receiverModel);
    reportedModelName = card.model;

    auto& tracking = currentSettings.gnss.signalTracking;
    // Maps a constellation code, the same numbering as in onTrackSV, to the signal names the card
    // tracks. The whole table replaces the one in the engine status at the end.
    Halvorn::Encoders::EngineStatus::TrackedSignals table;
    const auto enabled = [&table](std::int32_t code, std::initializer_list<const char*> signals) {
        for (const char* signal : signals) table[code][signal] = true;
    };
    if (reportedModelName.starts_with("MFD")) {
        // The test asks whether the optional is empty, not whether it is false. A signal that was
        // reported as switched off therefore stays off when another VERSION log arrives; one with
        // no value yet starts as enabled.
        for (const auto member : {&Configuration::SignalTrackingSettings::gpsL5AndSBASL5,
                                  &Configuration::SignalTrackingSettings::galileoAltBOCAndE5A,
                                  &Configuration::SignalTrackingSettings::beiDouB2A})
            if (!(tracking.*member)) tracking.*member = true;
        tracking.glonass = false;
        tracking.glonassL2 = false;
        enabled(1, {"L1", "L2", "L5"});
        enabled(2, {"L1", "L2"});
        enabled(3, {"B1", "B2A", "B2B", "B2I"});
        enabled(4, {"E1", "E5A", "E5B"});
    } else {
        // An empty value marks a signal this card doesn't have, as distinct from one that is
        // switched off.
        tracking.gpsL5AndSBASL5.reset();
        tracking.galileoAltBOCAndE5A.reset();
        tracking.beiDouB2A.reset();
        tracking.glonass = true;
        tracking.glonassL2 = true;
        enabled(1, {"L1", "L2"});
        enabled(2, {"L1", "L2"});
        enabled(3, {"B1", "B2B"});
        enabled(4, {"E1", "E5B"});
    }
    {
        std::lock_guard outputLock(context->getMutex());
        context->getEngineStatus().setTrackedSignals(table);
    }
    // Keeps the raw log in the static stream, if one is attached. A log rejected further up never
    // gets here.
    if (staticStream != nullptr) staticStream->store(versionSnapshot, message.getBytes());
}

// Mirrors the tracking switch of a whole constellation into the settings, the feature state and
// the event log. Logs about a single satellite are ignored, as they say nothing about the
// constellation.
void KR3NovAtelConfiguration::onTrackSV(const TrackSVLog& log) {
    if (!log.allSatellites) return;
    // The condition that the command word "NEVER" selects.
    const bool disabled = log.condition == 1;
    const auto code = static_cast<std::int32_t>(log.satellite.getConstellation());
    auto& tracking = currentSettings.gnss.signalTracking;
    switch (code) {
        case 1:
            tracking.gps = !disabled;
            context->setFeatureState("SignalTracking_GPS", !disabled);
            break;
        case 2:
            // The L5 card tracks no GLONASS whatever the receiver reports.
            if (reportedModelName.starts_with("MFD")) return;
            tracking.glonass = !disabled;
            context->setFeatureState("SignalTracking_GLONASS", !disabled);
            break;
        case 3:
            tracking.beiDou = !disabled;
            context->setFeatureState("SignalTracking_BeiDou", !disabled);
            break;
        case 4:
            tracking.galileo = !disabled;
            context->setFeatureState("SignalTracking_Galileo", !disabled);
            break;
        default:
            break;
    }
    // The two flags are opposites: a disabled constellation passes true and false, an enabled one
    // false and true, which clears the event as in resolveDisabledEvents. Codes without an event
    // end here.
    const auto event = constellationDisabledEvents.find(code);
    if (event != constellationDisabledEvents.end())
        Halvorn::Events::EventLogger::getInstance().setEventState(event->second, disabled, !disabled,
                                                                  Halvorn::Events::EventLogger::catalogueSeverity);
}

// Does for a single signal what onTrackSV does for a constellation, with event and switch both
// taken from signalDisabledEvents. Signal codes missing from that table are ignored.
void KR3NovAtelConfiguration::onTrackSignal(const SpoofingDetectionConfigurationLog& log) {
    const auto found = signalDisabledEvents.find(log.setting);
    if (found == signalDisabledEvents.end()) return;
    auto& tracking = currentSettings.gnss.signalTracking;
    // The generic lambda is instantiated for both kinds of member pointer. Assigning to an
    // optional switch also gives it a value, which onVersion then leaves alone on an MFD card.
    std::visit([&](auto member) { tracking.*member = log.enabled; }, found->second.member);
    Halvorn::Events::EventLogger::getInstance().setEventState(found->second.event, !log.enabled, log.enabled,
                                                              Halvorn::Events::EventLogger::catalogueSeverity);
}

// Clears every event of both tables, whatever the settings currently say, and leaves the settings
// themselves untouched.
void KR3NovAtelConfiguration::resolveDisabledEvents() {
    auto& events = Halvorn::Events::EventLogger::getInstance();
    for (const auto& [code, event] : constellationDisabledEvents)
        events.setEventState(event, false, true, Halvorn::Events::EventLogger::catalogueSeverity);
    for (const auto& [code, signal] : signalDisabledEvents)
        events.setEventState(signal.event, false, true, Halvorn::Events::EventLogger::catalogueSeverity);
}

void KR3NovAtelConfiguration::onLBandBeam(const AssignLBandBeamLog& log) {
    auto& beams = currentSettings.corrections.lBandBeams;
    // The log describes the first beam, so one is created if the list is empty; front() on an
    // empty vector would be undefined.
    if (beams.empty()) beams.emplace_back();
    auto& beam = beams.front();
    std::string text;
    if (log.mode == 0) {
        // Idle overwrites the beam name too, whereas automatic mode below keeps the last name.
        beam.mode = beam.beam = text = "IDLE";
    } else if (log.mode == 1) {
        beam.mode = text = "AUTOMATIC";
    } else if (log.mode == 2 && log.frequency != 0) {
        // Mode 2 covers two cases told apart by the frequency. A non-zero one is a user-defined
        // beam, stored with frequency and baud rate; with zero the beam is chosen by name and the
        // stored frequency and baud rate stay as they were.
        beam.beam = log.beamName;
        beam.mode = text = "USER";
        beam.frequency = static_cast<std::int32_t>(log.frequency);
        beam.baudRate = static_cast<std::int32_t>(log.baudRate);
    } else if (log.mode == 2) {
        beam.beam = log.beamName;
        beam.mode = text = "MANUAL";
    } else {
        return;
    }
    // Covers the engine status alone; the settings above are already protected by the mutex
    // dispatch holds.
    std::lock_guard outputLock(context->getMutex());
    context->getEngineStatus().lbandInformation.setBeamMode(0, text);
}

void KR3NovAtelConfiguration::onFilterConfig(const ITProgFiltConfigLog& log) {
    // filterOf runs first, so if it throws, neither the list nor the feature state changes.
    updateFilterList(currentSettings.interferenceMitigation.filters, filterOf(log));
    context->setFeatureState("InterferenceMitigation", true);
}

void KR3NovAtelConfiguration::onSourceStatus(const std::vector<NTRIPStatusEntry>& entries) {
    std::vector<NTRIPStatusEntry> counting;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(counting), countsAsSource);
    // Without a counting entry there is no status to evaluate, so a fixed "Unlocked" record
    // replaces whatever was shown before.
    if (counting.empty()) {
        context->setNTRIPInformation({0, 0, "Unlocked"});
    } else {
        context->setNTRIPInformation(makeNTRIPInformation(counting));
    }
}

// Derives the calibration state from two receiver status bits and publishes whether spoofing is
// detected. The calibration codes sent to the context are 0 for uncalibrated, 2 for passed and 3
// for failed.
void KR3NovAtelConfiguration::onReceiverStatus(const RXStatusFlags& flags) {
    using Configuration::SpoofingCalibrationState;
    auto& spoofing = currentSettings.spoofing;
    const bool calibrationFailed = flags.calibrationBit24;
    const bool calibrationRequired = flags.calibrationBit25;
    if (!spoofing.enabled) return;
    // While a calibration runs, the receiver still reports that one is required. Without this
    // return the running state would be overwritten with Failed or Uncalibrated; the detection
    // state isn't updated either during that time.
    if (spoofing.state == SpoofingCalibrationState::InProgress && calibrationRequired) return;
    // Failure is tested before the required bit, so a log with both bits set is shown as failed.
    if (calibrationFailed) {
        context->setSpoofingCalibrationState(3);
        spoofing.state = SpoofingCalibrationState::Failed;
        spoofingStateSignal.notify_all();
    } else if (calibrationRequired) {
        context->setSpoofingCalibrationState(0);
        if (spoofing.state != SpoofingCalibrationState::InProgress) {
            spoofing.state = SpoofingCalibrationState::Uncalibrated;
            spoofingStateSignal.notify_all();
        }
    } else {
        // Neither bit set means a valid calibration, and this also ends a state of InProgress.
        context->setSpoofingCalibrationState(2);
        spoofing.state = SpoofingCalibrationState::Passed;
        spoofingStateSignal.notify_all();
    }
    context->setSpoofingState(flags.spoofingDetected ? 2 : 1);
}

// Evaluates the result of a spoofing calibration: all entries must be ok for it to pass, and the
// newest entry time becomes the calibration date.
void KR3NovAtelConfiguration::onCalibrationStatus(const SpoofingCalibrationStatusLog& log) {
    using Configuration::SpoofingCalibrationState;
    // Set before the signal and ahead of the enabled check, so a thread waiting for this log
    // learns of its arrival even when spoofing detection is off.
    calibrationStatusReceived = true;
    calibrationStatusSignal.notify_all();
    auto& spoofing = currentSettings.spoofing;
    if (!spoofing.enabled) return;
    // all_of is true for an empty list, so a log without entries counts as passed.
    const bool passed =
        std::all_of(log.entries.begin(), log.entries.end(), [](const SpoofingCalibrationEntry& e) { return e.ok; });
    Halvorn::Core::GPSTime latest;
    latest.valid = true;
    for (const auto& entry : log.entries) {
        const auto& time = entry.time;
        // Keeps the latest time, comparing weeks first and then seconds. On an exact tie a valid
        // time wins over an invalid one.
        if (time.week > latest.week || (time.week == latest.week && time.seconds > latest.seconds) ||
            (time.week == latest.week && time.seconds == latest.seconds && time.valid >= latest.valid))
            latest = time;
    }
    Halvorn::Core::DateTime lastCalibration;
    // Week 0 with 0 seconds and the valid flag is the starting value, meaning no entry gave a
    // time; lastCalibration then stays at its default.
    if (latest.week != 0 || latest.seconds != 0.0 || !latest.valid) {
        const auto whole = static_cast<std::int64_t>(latest.seconds);
        // GPS time counts from 6 January 1980 in weeks of 604800 seconds. Week 2000 with 100.5
        // seconds adds 1209600100 seconds and then 500000 microseconds; splitting off the fraction
        // preserves it, as addSeconds gets a whole number.
        lastCalibration = Halvorn::Core::DateTime(1980, 1, 6, 0, 0, 0);
        lastCalibration.addSeconds(static_cast<std::int64_t>(latest.week) * 604800 + whole);
        lastCalibration.addMicroseconds(static_cast<std::int64_t>((latest.seconds - whole) * 1e6));
    }
    if (passed) {
        spoofing.state = SpoofingCalibrationState::Passed;
        // The date is published just for a passed calibration, so a failed one leaves the earlier
        // date in the context.
        context->setSpoofingCalibration(lastCalibration);
        context->setSpoofingCalibrationState(2);
    } else {
        spoofing.state = SpoofingCalibrationState::Failed;
        context->setSpoofingCalibrationState(3);
    }
}

}  // namespace Trelmar::Input

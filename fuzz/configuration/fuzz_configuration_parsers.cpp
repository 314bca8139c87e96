// Any JSON value, and every value inside it, handed to every configuration section reader as the section: only
// the documented exceptions (missing key, wrong kind, undecodable text) ever leave a reader, and a reader never
// changes the number of entries of a list it updates. The file readers are left out: they create files.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/ConfigurationFunctions.h"
#include "configuration/ConfigurationTables.h"
#include "configuration/OutputSectionParsers.h"
#include "configuration/ReceiverPortParsers.h"
#include "configuration/ReceiverSectionParsers.h"
#include "core/JSON.h"
#include "core/StringUtils.h"
#include "receivers/settings/KR3Settings.h"
#include "receivers/settings/KR760Settings.h"

namespace {

using Halvorn::String::JSON;
using namespace Trelmar::Configuration;

// Values looked at per input, so that a wide document cannot make one run slow.
constexpr std::size_t maxValues = 64;

// Three unrelated exception types are accepted and dropped. Anything else a reader throws passes
// through and ends the run.
template <typename Read>
void expectOnlyDocumentedErrors(Read&& read) {
    try {
        read();
    } catch (const std::out_of_range&) {
    } catch (const Halvorn::String::JSONException&) {
    } catch (const std::invalid_argument&) {
    }
}

// Traps instead of throwing, so a failed check made inside a guarded call cannot be swallowed by
// the catch clauses there.
void check(bool holds) {
    if (!holds) __builtin_trap();
}

// Whether decoding the element's transport would create a file.
bool namesFileOutput(const JSON& element) {
    // The type is tested before get, so a method that is not text simply counts as no file output.
    // Case is ignored, so "FILE" and "file" match as well.
    const JSON* method = element.find("OutputMethod");
    return method != nullptr && method->isType(JSON::Type::String) &&
           Halvorn::String::equalsIgnoreCase(method->get<std::string_view>(), "File");
}

// A template because the receivers have separate settings types that share these member names. The
// same section goes to every reader whatever its shape, while current supplies the values being
// updated.
template <typename Settings>
void readReceiverSections(const JSON& section, const Settings& current, ReceiverType type, std::string_view model) {
    // Each reader gets its own guard, so one that throws does not keep the following ones from
    // running.
    const auto guarded = [](auto&& read) { expectOnlyDocumentedErrors(read); };
    guarded([&] { parseGNSSSettings(section, current.gnss, type, model); });
    guarded([&] { parseSignalTrackingSettings(section, current.gnss.signalTracking, type, model); });
    guarded([&] { parseCorrectionsSettings(section, current.corrections, type); });
    guarded([&] {
        // The section may change beams but not add or drop any: with two current beams the result
        // must have two, even if the section lists ten.
        check(parseLBandBeams(section, current.corrections.lBandBeams, type).size() ==
              current.corrections.lBandBeams.size());
    });
    for (const LBandBeamSettings& beam : current.corrections.lBandBeams) {
        guarded([&] { parseLBandBeamSettings(section, beam, type); });
    }
    // The mf settings are optional, so a default record stands in when the receiver has none.
    guarded([&] { parseMFSettings(section, current.corrections.mf.value_or(MFSettings{}), type); });
    guarded([&] { parsePositionSettings(section, current.position); });
    guarded([&] { parsePTPSettings(section, current.ptp); });
    guarded([&] {
        check(parseInterferenceFilter(section, current.interferenceMitigation).filters.size() ==
              current.interferenceMitigation.filters.size());
    });
    guarded([&] { parseRFSpectrumSettings(section, current.rfSpectrum); });
    guarded([&] { parseHDRModeSettings(section, current.hdrMode, true); });
    guarded([&] { parseHDRModeSettings(section, current.hdrMode, false); });
    guarded([&] { parsePortUsage(section, type); });
    for (const SerialPortSettings& port : current.serialPorts) {
        // The name identifies the port, so it must come through unchanged whatever the section
        // says. With no ports in current this loop checks nothing.
        guarded([&] { check(parseSerialPortSettings(section, port, type).name == port.name); });
    }
    for (const ICOMPortSettings& port : current.icomPorts) {
        guarded([&] { check(parseICOMPortSettings(section, port, type).name == port.name); });
    }
    guarded([&] { parseNMEASettings(section, current.nmea); });
}

// Default records with what a receiver reports filled in, so that the list readers have entries to update.
KR760Settings kr760() {
    KR760Settings settings;
    // The two beams differ in card and in the last field, set in one and empty in the other, so
    // both states of the optional are read.
    settings.corrections.lBandBeams = {{LBandCard::Primary, "AUTOMATIC", "", 0, 0, true},
                                       {LBandCard::Secondary, "AUTOMATIC", "", 0, 0, std::nullopt}};
    settings.position.heading = false;
    settings.interferenceMitigation.filters = {{1, FilterMode::Notch, FilterSignal::L1, 1575.42, 1, 0},
                                               {2, FilterMode::Disable, FilterSignal::None, {}, {}, {}}};
    settings.serialPorts = {{"COM1", SerialProtocol::RS232, 9600, 1, 8, "None", NoUsage{}}};
    settings.icomPorts = {{"ICOM1", 3001, ICOMTransport::TCP, "", NoUsage{}}};
    // One port takes its address by DHCP and has blank address fields, the other is static with an
    // address and mask filled in.
    settings.lanPorts = {{"LAN1", "DHCP", "", "", "", ""}, {"LAN2", "Static", "10.0.0.2", "255.0.0.0", "", ""}};
    return settings;
}

// Unlike kr760(), this has a single beam, tuned manually to a named beam, and an ICOM port using
// UDP.
KR3Settings kr3() {
    KR3Settings settings;
    settings.corrections.lBandBeams = {{LBandCard::Unit, "MANUAL", "IOR", 0, 0, std::nullopt}};
    settings.serialPorts = {{"COM3", SerialProtocol::RS232, 9600, 1, 8, "None", NoUsage{}}};
    settings.icomPorts = {{"ICOM1", 3001, ICOMTransport::UDP, "", NoUsage{}}};
    return settings;
}

void readSection(const JSON& section) {
    // Built on the first call and kept for later inputs. Being const, they carry no change from
    // one section to the next.
    static const KR760Settings highEnd = kr760();
    static const KR3Settings older = kr3();
    static const KR760Settings defaultHighEnd;
    static const KR3Settings defaultOlder;
    readReceiverSections(section, highEnd, ReceiverType::KR760, "");
    readReceiverSections(section, defaultHighEnd, ReceiverType::KR760, "");
    // The same record is read under two model names, so that choices made by model are reached as
    // well as those made by receiver type.
    readReceiverSections(section, older, ReceiverType::KR3, "KR3");
    readReceiverSections(section, older, ReceiverType::KR3, "MFD-L5");
    readReceiverSections(section, defaultOlder, ReceiverType::KR3, "MFD-L5");

    const auto guarded = [](auto&& read) { expectOnlyDocumentedErrors(read); };
    guarded([&] { parseINSSettings(section, highEnd.ins, "COM1"); });
    guarded([&] { parseNMEAStrings(section); });
    guarded([&] { parseLANSettings(section, older.lan); });
    guarded([&] { check(parseLANSettingsList(section, highEnd.lanPorts).size() == highEnd.lanPorts.size()); });
    guarded([&] { parseWiFiSettings(section, highEnd.wifi); });
    guarded([&] { parseOnOff(section, true); });
    guarded([&] { chooseExact(section, "Auto", AutoOffValues); });
    guarded([&] { chooseUpperCase(section, "auto", PPPModeValues); });

    guarded([&] { parseSerialConfiguration(section); });
    guarded([&] { parseSocketConfiguration(section); });
    for (const auto kind : {Halvorn::Encoders::TransportType::File, Halvorn::Encoders::TransportType::Serial}) {
        guarded([&] { parseTidesConfiguration(section, kind); });
    }
    // Both calls below can decode the section as a transport, so a section naming a file output
    // skips them and leaves the disk untouched.
    if (!namesFileOutput(section)) {
        guarded([&] { parseTransportConfiguration(section); });
        guarded([&] {
            // Fresh targets for each call, so nothing written for one section is seen by the next.
            Halvorn::Encoders::TransportConfiguration transport;
            Halvorn::Encoders::TidesConfiguration tides;
            tidesOutputChanged(section, section, "Tides", transport, tides);
        });
    }

    if (section.isType(JSON::Type::Array)) {
        guarded([&] { parseBridgeAlertOutput(section.asArray(), "/var/log/trelmar"); });
    }
    if (section.isType(JSON::Type::String)) {
        // The view refers to text held by the section, so it is used only within this block.
        const auto text = section.get<std::string_view>();
        guarded([&] { decodeConstellationType(text); });
        guarded([&] { decodeGeoidModel(text); });
        guarded([&] { findSerialPortSettings(highEnd.serialPorts, text); });
        // These three run without a guard: unlike the decoders above, they may not throw even a
        // documented exception for unknown text.
        decodeFilterMode(text);
        decodeBandType(text);
        decodeSignalType(text);
    }
}

// The value and the values inside it, breadth first.
void readEveryValue(const JSON& root) {
    // Holds pointers into root, which must therefore stay alive and unchanged until the loop ends.
    std::vector<const JSON*> pending{&root};
    const auto add = [&pending](const JSON& value) {
        // The root counts towards the limit: for an array of 100 numbers, the root and its first
        // 63 elements are read and the rest are dropped.
        if (pending.size() < maxValues) pending.push_back(&value);
    };
    // Walks by index because add can grow the vector and move its storage, which would invalidate
    // iterators. The reference value stays good, as it refers to the JSON value and not to the
    // vector's slot.
    for (std::size_t next = 0; next < pending.size(); ++next) {
        const JSON& value = *pending[next];
        readSection(value);
        if (value.isType(JSON::Type::Object)) {
            for (const auto& member : value.asObject()) add(member.second);
        } else if (value.isType(JSON::Type::Array)) {
            for (const JSON& element : value.asArray()) add(element);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JSON document;
    try {
        // Text that is not JSON ends the run quietly, but any other exception from the parser
        // escapes.
        document = JSON::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Halvorn::String::JSONException&) {
        return 0;
    }
    readEveryValue(document);
    return 0;
}

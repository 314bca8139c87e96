/*
 * Checks a receiver over HTTP, then runs it through a REST client for settings and through TCP and
 * SignalR streams for data. The check asks for one resource at a time and gathers the answers in a
 * KR760UnitStatus, whose flags decide whether the next resource is asked for and which error is
 * reported. A live session calls createDataStreams and then start; a replay calls
 * createConnectors, which has no REST client, so settings operations do nothing there. The GNSS
 * input and the REST client have members of their own, while other connectors, a heading input
 * included, share one list. Transports and the replay reader refer to connectors by reference, so
 * these are detached or stopped before a connector is deleted.
 */
#include "drivers/KR760Receiver.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <stop_token>
#include <typeindex>
#include <utility>

#include <gsl/assert>

#include "core/JSON.h"
#include "core/StringUtils.h"
#include "receivers/settings/ReceiverTables.h"
#include "receivers/settings/SettingsDescriptions.h"
#include "restclient/KR760GNSSHub.h"
#include "restclient/KR760INSHub.h"
#include "restclient/KR760InterferenceHub.h"
#include "restclient/KR760MFInfoHub.h"
#include "restclient/KR760PositionStatusHub.h"
#include "socketcomms/HTTPRequest.h"

namespace Trelmar::Configuration {

using Halvorn::Logging::ALFConstants::LiveStreams;
using Halvorn::SocketComms::HTTPMethod;
using Halvorn::SocketComms::HTTPRequest;
using Halvorn::SocketComms::HTTPResponse;
using Halvorn::SocketComms::HTTPVersion;
using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::SocketComms::SerialPort;
using Halvorn::SocketComms::SocketConfiguration;
using Halvorn::SocketComms::TCPClient;
using Halvorn::String::JSON;
using Halvorn::String::JSONException;
using Input::CommonHeadingNMEA;
using Input::TessarynCombinedNovAtel;

namespace {

// The main engine's solution log carries value 24 in this layout.
constexpr std::uint32_t solutionFormat = 1;

// One GET of the resource; none when no answer came within the wait or a stop was requested first.
std::optional<HTTPResponse> getOnce(const std::string& address, std::string_view path, std::chrono::milliseconds wait,
                                    const std::stop_token& stop) {
    // Building the request stands inside the try as well, so that an exception from either step
    // counts as no answer and the caller can simply try again.
    try {
        HTTPRequest request(SocketConfiguration(address, KR760Receiver::httpPort), HTTPMethod::GET, path, {}, {},
                            HTTPVersion::HTTP_1_1);
        return request.send(wait, stop);
    } catch (const std::exception&) {
        // A unit that cannot be reached answers nothing; the check's rules say what that means.
        return std::nullopt;
    }
}

// Asks for the resource until the status says it is done, the tries run out or a stop is requested.
void readUntil(const std::string& address, std::string_view path, const KR760UnitCheckTimings& timings,
               const std::stop_token& stop, KR760UnitStatus& status,
               const std::function<bool(const KR760UnitStatus&)>& done) {
    // The stop is tested before each try and also handed to the request, so it can end a wait
    // under way. With 3 tries and a wait of 2 s a silent unit holds the caller for up to about 6
    // s.
    for (int attempt = 0; attempt < timings.tries && !stop.stop_requested(); ++attempt) {
        if (const std::optional<HTTPResponse> response = getOnce(address, path, timings.responseWait, stop)) {
            // An answer of the wrong form leaves the status as it was, so done stays false and the
            // answer merely uses up one try.
            KR760Receiver::applyUnitResponse(*response, status);
            if (done(status)) return;
        }
    }
}

// Callers test with this before at() and get(), so that a missing key or another type is turned
// away and not read.
bool isBoolean(const JSON& body, std::string_view key) { return body.contains(key, JSON::Type::Boolean); }

// Lists what is supported by presence: {"L1", "L2"} becomes L1 and L2, both true. A name left out
// has no entry; it is not entered as false.
std::map<std::string, bool> supported(std::initializer_list<const char*> names) {
    std::map<std::string, bool> signals;
    for (const char* name : names) signals[name] = true;
    return signals;
}

// A radio's "installed" code: 0 none, 1 or 2 present; other codes say nothing.
std::optional<bool> installedCode(const JSON& body) {
    // No value means the answer was not understood, which callers keep apart from "not installed":
    // they then leave the status untouched.
    if (!body.isType(JSON::Type::Integer)) return std::nullopt;
    // Read whole: a negative code reads as a huge one, which says nothing.
    const auto code = body.get<std::uint64_t>();
    if (code == 0) return false;
    if (code == 1 || code == 2) return true;
    return std::nullopt;
}

// Creates the model on first use, so that a single answer can be applied to a fresh status. The
// reference is good until the model is replaced, as applyRxInfo does.
ReceiverModel& modelOf(KR760UnitStatus& status) {
    if (!status.information.model) status.information.model.emplace();
    return *status.information.model;
}

// Takes the answer whole or not at all: the form is checked before the first write, so a partial
// answer changes nothing and the resource is asked for again.
void applyRxInfo(const JSON& body, KR760UnitStatus& status) {
    // GNSSServices has to be an array, but its contents are not read; the constellations and
    // signals below are fixed lists.
    if (!body.isType(JSON::Type::Object) || !body.contains("SerialNumber", JSON::Type::Integer) ||
        !isBoolean(body, "LbandOnly") || !isBoolean(body, "HeadingModel") || !isBoolean(body, "SpanModel") ||
        !body.contains("GNSSServices", JSON::Type::Array)) {
        return;
    }
    // A serial number outside the record's range is not the form the check reads.
    const auto serialNumber = body.at("SerialNumber").get<std::uint64_t>();
    // 4294967295 still fits the 32-bit field, 4294967296 is turned away. Without this test the
    // cast below would wrap it to 0.
    if (serialNumber > std::numeric_limits<std::uint32_t>::max()) return;
    status.lbandOnly = body.at("LbandOnly").get<bool>();
    // identityKnown stays unset on this path. That is why connectAndValidate tests lbandOnly
    // first; otherwise the operator would be told that the identity is missing.
    if (status.lbandOnly) return;
    ReceiverInformation& information = status.information;
    information.serialNumber = static_cast<std::uint32_t>(serialNumber);
    // Emptied here and filled again by applyOEMInfo if the unit lists that engine, so nothing of
    // an earlier answer remains.
    information.lbandSerial.clear();
    information.lbandModel.clear();
    // A new model replaces the one held, including a version or installed flags already entered.
    // This resource therefore has to be applied before those that go through modelOf, which is the
    // order queryUnit keeps.
    ReceiverModel model;
    model.headingModel = body.at("HeadingModel").get<bool>();
    model.spanModel = body.at("SpanModel").get<bool>();
    model.lbandOnly = false;
    information.model = model;
    status.identityKnown = true;
    information.constellations = {1, 2, 3, 4};
    // The keys below are the numbers listed in constellations, so a number added there needs its
    // signals here as well. The order of the four assignments has no effect.
    information.signals.clear();
    information.signals[1] = supported({"L1", "L2", "L5"});
    information.signals[2] = supported({"L1", "L2", "L3"});
    information.signals[4] = supported({"E1", "E5A", "E5B", "E6"});
    information.signals[3] = supported({"B1", "B2A", "B2B", "B3"});
    status.constellationsKnown = true;
}

void applyOEMInfo(const JSON& body, KR760UnitStatus& status) {
    if (!body.isType(JSON::Type::Array)) return;
    ReceiverInformation& information = status.information;
    for (const JSON& engine : body.asArray()) {
        // An entry of another form is passed over and the rest of the list is still read.
        if (!engine.isType(JSON::Type::Object) || !engine.contains("RxIdentifier", JSON::Type::String) ||
            !engine.contains("RxModel", JSON::Type::String) || !engine.contains("RxPSN", JSON::Type::String)) {
            continue;
        }
        const auto identifier = engine.at("RxIdentifier").get<std::string>();
        auto model = engine.at("RxModel").get<std::string>();
        auto serial = engine.at("RxPSN").get<std::string>();
        // Identifiers are compared exactly. An engine with another identifier is ignored, and if
        // one is listed twice the later entry wins.
        if (identifier == "OEM7700") {
            information.gnssCard.model = std::move(model);
            information.gnssCard.serialNumber = std::move(serial);
        } else if (identifier == "OEM7600_1") {
            GNSSCardInfo card;
            card.model = std::move(model);
            card.serialNumber = std::move(serial);
            // Set only when the unit lists this engine, so an empty value means that no second
            // card was reported.
            information.secondGNSSCard = std::move(card);
        } else if (identifier == "OEM7600_2") {
            information.lbandModel = std::move(model);
            information.lbandSerial = std::move(serial);
        }
    }
    // An array is enough, even an empty one or one without a known engine: the unit has answered,
    // and asking again would bring nothing new.
    status.enginesKnown = true;
}

}  // namespace

KR760Receiver::KR760Receiver(Output::IOutputManager* context, std::string address, Timings timings)
    : context(context), address(std::move(address)), timings(std::move(timings)) {}

KR760Receiver::~KR760Receiver() {
    // No thread may still deliver into a connector once it is deleted: the replay first, then the transports.
    stopPlayback();
    stopStreams();
    while (!connectors.empty()) connectors.pop_front();
    replayedLeftovers.clear();
    // The client was built with a raw pointer to the GNSS input, so it is destroyed first.
    restClient.reset();
    gnssInput.reset();
}

std::string KR760Receiver::incompatibleVersionError(const std::string& version) {
    // The first accepted prefix ends with a dot, which the message leaves out: a prefix "2.1." is
    // shown as "2.1". A prefix without that dot would lose its last character.
    const std::string_view first = SoftwareVersionPrefixes.KR760.front();
    return "KR760 software version " + version +
           " is not compatible with this version of Pelidor software. Please ensure KR760 software is at version " +
           std::string(first.substr(0, first.size() - 1)) + " and try again.";
}

// Picks the reader by the path of the response and writes to the status only when the body has the
// expected form. The "known" flags are set together with the values they vouch for, and readUntil
// goes by them to tell whether to ask again.
void KR760Receiver::applyUnitResponse(const HTTPResponse& response, KR760UnitStatus& status) {
    // Only a 2xx answer with a body counts; an error page is treated like no answer.
    if (response.statusClass != 2 || !response.body || response.body->empty()) return;
    JSON body;
    try {
        body = JSON::parse(*response.body);
    } catch (const JSONException&) {
        // A page that is not JSON (a unit still booting behind a placeholder) is an answer of another form.
        return;
    }
    const std::string_view path = response.path;
    if (path == rtkPath) {
        if (body.isType(JSON::Type::Object) && isBoolean(body, "Enabled")) {
            status.rtkBase = body.at("Enabled").get<bool>();
            status.modeKnown = true;
        }
    } else if (path == rxInfoPath) {
        applyRxInfo(body, status);
    } else if (path == versionPath) {
        if (body.isType(JSON::Type::String)) {
            const auto version = body.get<std::string>();
            modelOf(status).version = version;
            // An unaccepted version still counts as known below. That ends the tries and lets
            // connectAndValidate name the version in its message and not report it as missing.
            status.versionCompatible = isSoftwareVersionAccepted(SoftwareVersionPrefixes.KR760, version);
            status.versionKnown = true;
        }
    } else if (path == oemInfoPath) {
        applyOEMInfo(body, status);
    } else if (path == mfInstalledPath) {
        // Codes 0, 1 and 2 are entered, in the model for later users and in the status for the
        // check; with another code both keep what they had.
        if (const std::optional<bool> installed = installedCode(body)) {
            modelOf(status).mfInstalled = *installed;
            status.mfInstalled = *installed;
        }
    } else if (path == uhfInstalledPath) {
        if (const std::optional<bool> installed = installedCode(body)) {
            modelOf(status).uhfInstalled = *installed;
            status.uhfInstalled = *installed;
        }
    } else if (path == uhfChannelPath) {
        // Frequencies are appended and not replaced, so applying a second filled answer to the
        // same status would list them twice. queryUnit avoids this by stopping at the first answer
        // that leaves the list filled.
        if (!body.isType(JSON::Type::Array)) return;
        for (const JSON& channel : body.asArray()) {
            if (!channel.isType(JSON::Type::Object) || !channel.contains("Frequency", JSON::Type::Integer)) continue;
            const auto frequency = channel.at("Frequency").get<std::uint64_t>();
            // Keeps the narrowing cast within range: 2147483647 is taken, 2147483648 and above are
            // left out without dropping the other channels.
            if (frequency <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                status.information.uhfFrequencies.push_back(static_cast<std::int32_t>(frequency));
            }
        }
    } else if (path == moxaInstalledPath) {
        if (body.isType(JSON::Type::Boolean)) {
            // A plain false is a full answer here: it is entered and moxaKnown ends the tries,
            // unlike the installed codes, whose flags turn true only for a radio that is present.
            modelOf(status).moxaInstalled = body.get<bool>();
            status.moxaKnown = true;
        }
    } else if (path == secondaryStatusPath) {
        if (body.isType(JSON::Type::Boolean)) {
            modelOf(status).secondaryPositioning = body.get<bool>();
            status.secondaryKnown = true;
        }
    }
}

// Goes through the resources in stages and returns early once a needed answer is missing or rules
// the unit out, which saves the waits for the rest. The caller tells from the flags how far it
// came.
KR760UnitStatus KR760Receiver::queryUnit(const std::string& address, const KR760UnitCheckTimings& timings,
                                         const std::stop_token& stop) {
    KR760UnitStatus status;
    readUntil(address, rtkPath, timings, stop, status, [](const KR760UnitStatus& s) { return s.modeKnown; });
    if (status.modeKnown) status.responded = true;
    // A base unit ends the check here, so its identity and version stay unknown; callers have to
    // look at rtkBase before those.
    if (!status.responded || status.rtkBase || !status.modeKnown) return status;

    readUntil(address, rxInfoPath, timings, stop, status,
              [](const KR760UnitStatus& s) { return s.constellationsKnown; });
    // An L-band-only unit ends here too, with its identity unset.
    if (status.lbandOnly || !status.identityKnown || !status.constellationsKnown) return status;

    readUntil(address, versionPath, timings, stop, status, [](const KR760UnitStatus& s) { return s.versionKnown; });
    if (!status.versionKnown) return status;

    readUntil(address, oemInfoPath, timings, stop, status, [](const KR760UnitStatus& s) { return s.enginesKnown; });
    // connectAndValidate does not test enginesKnown, so a unit that stops here can still be
    // accepted. Its card data and the optional equipment below are then left as they were.
    if (!status.enginesKnown) return status;

    // Waits for the flag itself: code 0 does not end the tries, so a unit without this radio is
    // asked the full number of times. The same holds for the next resource.
    readUntil(address, mfInstalledPath, timings, stop, status, [](const KR760UnitStatus& s) { return s.mfInstalled; });
    readUntil(address, uhfInstalledPath, timings, stop, status,
              [](const KR760UnitStatus& s) { return s.uhfInstalled; });
    // The channels are asked for only when the radio was reported, sparing other units the waits.
    if (status.uhfInstalled) {
        readUntil(address, uhfChannelPath, timings, stop, status,
                  [](const KR760UnitStatus& s) { return !s.information.uhfFrequencies.empty(); });
    }
    readUntil(address, moxaInstalledPath, timings, stop, status, [](const KR760UnitStatus& s) { return s.moxaKnown; });
    readUntil(address, secondaryStatusPath, timings, stop, status,
              [](const KR760UnitStatus& s) { return s.secondaryKnown; });
    return status;
}

// The tests follow the stages of queryUnit. Each early return there leaves the later flags unset,
// so the first test that applies names the real cause; a base unit tested for identity first would
// be reported as one without identity.
Result<ReceiverInformation> KR760Receiver::connectAndValidate(const std::string& address,
                                                              const KR760UnitCheckTimings& timings,
                                                              const std::stop_token& stop) {
    KR760UnitStatus status = queryUnit(address, timings, stop);
    if (!status.responded) return ErrorText{std::string(noConnectionError)};
    if (status.rtkBase) return ErrorText{std::string(rtkBaseError)};
    if (status.lbandOnly) return ErrorText{std::string(lbandOnlyError)};
    if (!status.identityKnown) return ErrorText{std::string(noIdentityError)};
    if (!status.versionKnown) return ErrorText{std::string(noVersionError)};
    if (!status.versionCompatible) {
        // The version has been read by now, which also created the model; the fallback to an empty
        // text only guards the access.
        const auto& model = status.information.model;
        return ErrorText{incompatibleVersionError(model ? model->version : std::string())};
    }
    return std::move(status.information);
}

// Makes a single try and leaves any repetition to the caller. A failed request, an answer outside
// 2xx or a missing body returns the status as it was created.
KR760UnitStatus KR760Receiver::queryReadiness(const std::string& address, const KR760UnitCheckTimings& timings,
                                              const std::stop_token& stop) {
    KR760UnitStatus status;
    const std::optional<HTTPResponse> response = getOnce(address, displayStatusPath, timings.responseWait, stop);
    if (!response || response->statusClass != 2 || !response->body) return status;
    try {
        const JSON body = JSON::parse(*response->body);
        // Only the JSON value true makes the unit ready; false, 1 and "true" in quotes do not.
        status.ready = body.isType(JSON::Type::Boolean) && body.get<bool>();
    } catch (const JSONException&) {
        // Not the answer of a ready unit.
    }
    return status;
}

Result<ReceiverInformation> KR760Receiver::connectAndValidate() {
    return connectAndValidate(address, timings.unitCheck, stopToken());
}

Result<ReceiverInformation> KR760Receiver::waitUntilReady() {
    if (!queryReadiness(address, timings.unitCheck, stopToken()).ready) {
        return ErrorText{std::string(notReadyError)};
    }
    // The record is empty: this asks for readiness and nothing else, so a caller that needs the
    // serial number or model gets them from connectAndValidate.
    return ReceiverInformation{};
}

ReceiverInformation& KR760Receiver::getReceiverInfo() {
    // The client hands out copies (its records change on its own threads); the one handed out here stays valid
    // until the next call.
    if (restClient) {
        information = restClient->getReceiverInformation();
    } else if (replayInformation) {
        // Copied afresh on each call, so a change made through the returned reference is lost at
        // the next call and the record of the replay stays as given.
        information = *replayInformation;
    }
    return information;
}

void KR760Receiver::createConnectors(const Halvorn::Logging::ALFReader::LiveStreamList& recordedStreams,
                                     std::string_view headingSource, double headingOffset,
                                     ReceiverInformation receiverInformation) {
    replayInformation = std::move(receiverInformation);
    // Registers the connector with the reader and notes its address. removeConnectorsOfType looks
    // there to learn that the reader still delivers to it.
    const auto registerOnce = [&](LiveStreams stream, Input::IConnector& connector) {
        registerPlaybackConnector(stream, connector);
        replayTargets.push_back(&connector);
    };
    // Registers before the move into the list, while hub still points to the object. Moving the
    // unique_ptr does not move the object, so the registered reference stays good.
    const auto addHub = [&](LiveStreams stream, std::unique_ptr<Input::IConnector> hub) {
        registerOnce(stream, *hub);
        connectors.push_back(std::move(hub));
    };
    for (const auto& [stream, name] : recordedStreams) {
        switch (stream) {
            case LiveStreams::GPSReceiver: {
                // The reader keeps the first connector registered for a stream: a stream listed twice keeps it.
                if (gnssInput) break;
                gnssInput = std::make_unique<TessarynCombinedNovAtel>(
                    context, nullptr, TessarynCombinedNovAtel::kr760GNSSKind, solutionFormat);
                registerOnce(LiveStreams::GPSReceiver, *gnssInput);
                // GNSS is tested first, so a source that names both, such as "GNSS/INS", turns on
                // heading monitoring and not INS monitoring.
                if (Halvorn::String::containsIgnoreCase(headingSource, "GNSS")) {
                    enableGNSSHeading(headingOffset);
                } else if (Halvorn::String::containsIgnoreCase(headingSource, "INS")) {
                    enableINSMonitoring();
                }
                break;
            }
            case LiveStreams::LBandSBF:
                // No guard against a repeated stream is needed here: a second connector is added
                // to the list beside the first, which stays alive for the reader.
                addHub(stream, std::make_unique<TessarynCombinedNovAtel>(
                                   context, nullptr, TessarynCombinedNovAtel::lbandKind, solutionFormat));
                break;
            case LiveStreams::HeadingInput:
                // A recorded heading is replayed only when the heading source names "External";
                // otherwise the stream has no connector.
                if (!Halvorn::String::containsIgnoreCase(headingSource, "External")) break;
                addHub(stream, std::make_unique<CommonHeadingNMEA>(context, headingOffset, true, true,
                                                                   timings.headingWatchdogPeriod));
                break;
            case LiveStreams::MFInput:
                addHub(stream, std::make_unique<Input::KR760MFInfoHub>(context));
                break;
            case LiveStreams::INSInput:
                addHub(stream, std::make_unique<Input::KR760INSHub>(context));
                break;
            case LiveStreams::PositionInput:
                addHub(stream, std::make_unique<Input::KR760PositionStatusHub>(context));
                break;
            case LiveStreams::InterferenceInput:
                addHub(stream, std::make_unique<Input::KR760InterferenceHub>(context));
                break;
            case LiveStreams::SecondaryPositionInput:
                addHub(stream, std::make_unique<Input::KR760GNSSHub>(context));
                break;
            default:
                break;
        }
    }
}

// Creates the GNSS input first, because the REST client takes a pointer to it, and each connector
// ahead of the transport that delivers to it. When recording, connectors that take a static stream
// get it at construction, and live streams go to the transports.
void KR760Receiver::createDataStreams(bool record, ReceiverInformation receiverInformation) {
    auto* gnssStatic = record ? addStaticStream(StreamType::GPSReceiver) : nullptr;
    gnssInput = std::make_unique<TessarynCombinedNovAtel>(context, gnssStatic, TessarynCombinedNovAtel::kr760GNSSKind,
                                                          solutionFormat);
    auto* gnssLive = record ? getLiveStream(StreamType::GPSReceiver, "") : nullptr;
    addTCPStream(SocketConfiguration(address, gnssDataPort), dataKeepAliveSeconds, *gnssInput, gnssLive);

    // Shared by the REST client and the SignalR streams, which all use the unit's HTTP port.
    const SocketConfiguration restEndpoint(address, httpPort);
    auto* restStatic = record ? addStaticStream(StreamType::IPCInput) : nullptr;
    // The client takes the output manager by reference, so a null pointer has to be stopped before
    // it is dereferenced below.
    Expects(context != nullptr);
    restClient = std::make_unique<Input::KR760ReceiverConfiguration>(
        *context, gnssInput.get(), std::move(receiverInformation), restEndpoint, restStatic, timings.rest);
    // Hands over the driver's stop token, so that a stop requested on the driver reaches the
    // client as well.
    restClient->watchStop(stopToken());

    auto* lbandStatic = record ? addStaticStream(StreamType::LBandSBF) : nullptr;
    // A reference to the connector itself and not to its list entry, so it stays good while more
    // connectors are added.
    auto& lbandInput = *connectors.emplace_back(std::make_unique<TessarynCombinedNovAtel>(
        context, lbandStatic, TessarynCombinedNovAtel::lbandKind, solutionFormat));
    auto* lbandLive = record ? getLiveStream(StreamType::LBandSBF, "") : nullptr;
    addTCPStream(SocketConfiguration(address, lbandDataPort), dataKeepAliveSeconds, lbandInput, lbandLive);

    auto& commandConnector =
        *connectors.emplace_back(std::make_unique<Input::KR760NovAtelConfiguration>(timings.commands, stopToken()));
    // No keep-alive time is set and no live stream given, so the traffic of this link is not
    // recorded.
    addTCPStream(SocketConfiguration(address, commandPort), std::nullopt, commandConnector, nullptr);

    // Adds the hub to the list, which owns it, and then opens its SignalR stream. Unlike the
    // lambda of the same name in createConnectors, it registers nothing with the replay reader.
    const auto addHub = [&](std::unique_ptr<Input::IConnector> hub, StreamType type, std::string_view path) {
        auto& connector = *connectors.emplace_back(std::move(hub));
        auto* live = record ? getLiveStream(type, "") : nullptr;
        addSignalRStream(restEndpoint, std::string(path), connector, live);
    };
    addHub(std::make_unique<Input::KR760MFInfoHub>(context), StreamType::MFInput, Input::KR760MFInfoHub::hubPath);
    addHub(std::make_unique<Input::KR760INSHub>(context), StreamType::INSInput, Input::KR760INSHub::hubPath);
    addHub(std::make_unique<Input::KR760PositionStatusHub>(context), StreamType::PositionInput,
           Input::KR760PositionStatusHub::hubPath);
    addHub(std::make_unique<Input::KR760InterferenceHub>(context), StreamType::InterferenceInput,
           Input::KR760InterferenceHub::hubPath);
    addHub(std::make_unique<Input::KR760GNSSHub>(context), StreamType::SecondaryPositionInput,
           Input::KR760GNSSHub::hubPath);
}

void KR760Receiver::start() {
    // Only a live session meets this: a replay has no REST client, so calling start after
    // createConnectors alone breaks the precondition.
    Expects(restClient != nullptr && gnssInput != nullptr);
    restClient->start();
    gnssInput->start();
    // Covers what is in the list at this moment, including a heading input added earlier; a
    // connector added afterwards is not started by this call.
    for (auto& connector : connectors) connector->start();
}

// Without a GNSS input the request is dropped and not kept for one created later.
void KR760Receiver::enableGNSSHeading(double headingOffset) {
    if (gnssInput) gnssInput->setHeadingMonitoring(true, headingOffset);
}

void KR760Receiver::disableGNSSHeading() {
    if (gnssInput) gnssInput->setHeadingMonitoring(false, 0.0);
}

// Stops and removes all connectors whose dynamic type is exactly the given one; a class derived
// from it does not match. Connectors known to the replay reader are kept alive in
// replayedLeftovers.
void KR760Receiver::removeConnectorsOfType(const std::type_info& type) {
    for (auto entry = connectors.begin(); entry != connectors.end();) {
        // Bound to the object and not to the list entry, so it can still be used for the search
        // below.
        Input::IConnector& connector = **entry;
        if (std::type_index(typeid(connector)) != std::type_index(type)) {
            ++entry;
            continue;
        }
        connector.stop();
        if (std::ranges::find(replayTargets, &connector) != replayTargets.end()) {
            // The replay reader keeps delivering to it until the replay has stopped.
            replayedLeftovers.push_back(std::move(*entry));
        }
        // Deletes the connector, unless it was moved out above and the entry is null. erase
        // returns the next entry, which is why this path does not advance the iterator itself.
        entry = connectors.erase(entry);
    }
}

void KR760Receiver::dropHeadingTransport() {
    eraseTransportsAt(headingClient, headingPort);
    // Both addresses are cleared because a later transport may be allocated at the same place and
    // would then be taken for the heading's.
    headingClient = nullptr;
    headingPort = nullptr;
}

CommonHeadingNMEA& KR760Receiver::replaceHeadingInput(double headingOffset, bool acceptTHS, bool acceptHDT) {
    // The old input's own transport goes first, so that no thread still delivers to it when it is destroyed.
    dropHeadingTransport();
    // Finds a heading input by its type, so one created for a recorded stream is removed here too.
    removeConnectorsOfType(typeid(CommonHeadingNMEA));
    auto& input = connectors.emplace_back(std::make_unique<CommonHeadingNMEA>(
        context, headingOffset, acceptTHS, acceptHDT, timings.headingWatchdogPeriod));
    // The entry was created as this type just above, so the unchecked cast holds.
    return static_cast<CommonHeadingNMEA&>(*input);
}

// Replacing the input first also removes the old heading link, so the same port can be taken again
// with other settings.
SerialPort* KR760Receiver::addSerialHeadingInput(double headingOffset, bool acceptTHS, bool acceptHDT, bool record,
                                                 const SerialConfiguration& serial) {
    auto& input = replaceHeadingInput(headingOffset, acceptTHS, acceptHDT);
    auto* live = record ? getLiveStream(StreamType::HeadingInput, "") : nullptr;
    SerialPort* port = addSerialStream(serial, input, live);
    headingPort = port;
    return port;
}

void KR760Receiver::addTCPHeadingInput(double headingOffset, bool acceptTHS, bool acceptHDT, bool record,
                                       const SocketConfiguration& endpoint) {
    auto& input = replaceHeadingInput(headingOffset, acceptTHS, acceptHDT);
    auto* live = record ? getLiveStream(StreamType::HeadingInput, "") : nullptr;
    addTCPStream(endpoint, headingKeepAliveSeconds, input, live);
    // Relies on addTCPStream appending the new client at the end and on the container keeping its
    // elements in place.
    headingClient = &tcpClients.back();
}

// Removes the link alone. The heading input stays in the list without a source until
// replaceHeadingInput removes it.
void KR760Receiver::removeSerialStream(std::string_view portName) {
    eraseSerialStream(portName);
    // The name may belong to another port, so the pointer is cleared only when its port is no
    // longer in the list. It is compared and not followed, as the port may be destroyed.
    if (std::ranges::none_of(serialPorts, [&](const SerialPort& p) { return &p == headingPort; })) {
        headingPort = nullptr;
    }
}

void KR760Receiver::removeTCPStream(const SocketConfiguration& endpoint) {
    // The heading's own link ends without being heard as a lost link.
    for (auto& client : tcpClients) {
        // Has to come before the erase, after which the client no longer exists.
        if (&client == headingClient) client.disconnected.disconnect_all_slots();
    }
    eraseTCPStream(endpoint);
    // An endpoint of another stream leaves the heading's client in place, and then its address
    // must be kept for the next replacement.
    if (std::ranges::none_of(tcpClients, [&](const TCPClient& c) { return &c == headingClient; })) {
        headingClient = nullptr;
    }
}

// The monitor is passed on as a raw pointer, so a caller detaches it before destroying it.
void KR760Receiver::attachScintillationMonitor(GNSSData::ScintillationMonitor* monitor) {
    if (gnssInput) gnssInput->setScintillationMonitor(true, monitor);
}

void KR760Receiver::detachScintillationMonitor() {
    if (gnssInput) gnssInput->setScintillationMonitor(false, nullptr);
}

void KR760Receiver::enableINSMonitoring() {
    if (gnssInput) gnssInput->setINSMonitoring(true);
}

void KR760Receiver::disableINSMonitoring() {
    if (gnssInput) gnssInput->setINSMonitoring(false);
    // The client holds INS data of its own, which switching the input off does not reach.
    if (restClient) restClient->clearINSStream();
}

void KR760Receiver::enableRTKMonitoring() {
    if (gnssInput) gnssInput->setRTKMonitoring(true);
}

void KR760Receiver::disableRTKMonitoring() {
    if (gnssInput) gnssInput->setRTKMonitoring(false);
}

void KR760Receiver::applySpoofingDetection(bool enabled) {
    if (restClient) restClient->setSpoofingDetection(enabled);
}

void KR760Receiver::applyHDRMode(const HDRModeSettings& settings) {
    if (restClient) restClient->setHDRMode(settings);
}

void KR760Receiver::calibrateSpoofing() {
    if (restClient) restClient->startSpoofingCalibration();
}

void KR760Receiver::applyInterferenceFilters(const std::vector<InterferenceFilter>& filters) {
    if (restClient) restClient->setInterferenceFilters(filters);
}

void KR760Receiver::applyRFSpectrum(const RFSpectrumSettings& settings) {
    if (restClient) restClient->setInterferenceConfiguration(settings);
}

void KR760Receiver::applyNMEASettings(const NMEASettings& settings) {
    if (restClient) restClient->setNMEA(settings);
}

void KR760Receiver::applyINSSettings(const INSSettings& settings) {
    if (!restClient) return;
    restClient->setINS(settings);
    // Monitoring is turned on whatever the settings contain; turning it off takes a call of
    // disableINSMonitoring.
    enableINSMonitoring();
}

void KR760Receiver::applyPositionSettings(const PositionSettings& settings) {
    if (restClient) restClient->setPositioning(settings);
}

void KR760Receiver::applyPTPSettings(const PTPSettings& settings) {
    if (restClient) restClient->setPTP(settings);
}

void KR760Receiver::applyGNSSSettings(const GNSSSettings& settings) {
    if (restClient) restClient->setGNSS(settings);
}

void KR760Receiver::applyCorrectionsSettings(const CorrectionsSettings& settings) {
    if (!restClient) return;
    restClient->setCorrections(settings);
    // Comes after the settings were handed over, as the switch goes by what the client then
    // reports.
    switchRTKMonitoring();
}

void KR760Receiver::applyWiFi(const WiFiSettings& settings) {
    if (restClient) restClient->setWiFi(settings);
}

void KR760Receiver::applyLANSettings(const std::vector<LANSettings>& settings) {
    if (restClient) restClient->setLAN(settings);
}

void KR760Receiver::applyICOMPorts(const std::vector<ICOMPortSettings>& ports) {
    if (restClient) restClient->setNetworkPorts(ports);
}

void KR760Receiver::applySerialPorts(const std::vector<SerialPortSettings>& ports) {
    if (restClient) restClient->setSerialPorts(ports);
}

void KR760Receiver::retryICOMStreams() {
    if (restClient) restClient->setNetwork();
}

// Sends nothing to the unit and reports no error.
void KR760Receiver::saveConfiguration() {}

KR760Settings KR760Receiver::getKR760Settings() {
    return restClient ? restClient->getKR760Settings() : KR760Settings{};
}

// Goes through getReceiverInfo and so overwrites the record behind a reference handed out earlier.
std::optional<ReceiverModel> KR760Receiver::getModelInfo() { return getReceiverInfo().model; }

std::vector<std::string> KR760Receiver::takeErrors() {
    return restClient ? restClient->takeErrors() : std::vector<std::string>{};
}

// Without a client, as in a replay, the answer is false and nothing is sent; the same holds for
// the next three operations.
bool KR760Receiver::restart() { return restClient && restClient->restart(); }

bool KR760Receiver::restartCard(std::string_view cardName) { return restClient && restClient->restartEngine(cardName); }

bool KR760Receiver::factoryReset() { return restClient && restClient->factoryReset(); }

bool KR760Receiver::calibrateLeverArms(std::string_view text) {
    return restClient && restClient->setLeverArmCalibration(text);
}

// The file list is not used: the client is given an empty one.
void KR760Receiver::upgradeFirmware(const std::vector<std::string>&, UpgradeProgress progress) {
    if (restClient) restClient->upgradeFirmware({}, progress);
}

Halvorn::String::JSON::Member KR760Receiver::getSettingsJSON(const std::vector<std::int32_t>& uhfFrequencies) {
    const std::optional<ReceiverModel> model = getModelInfo();
    // Without a model the description is made from a default one, so a caller gets a description
    // in either case.
    return describeKR760Settings(model ? *model : ReceiverModel{}, uhfFrequencies);
}

void KR760Receiver::switchRTKMonitoring() {
    // Reads the settings back from the client. The text has to be exactly "Auto", case included;
    // with any other text monitoring is switched off.
    if (getKR760Settings().corrections.rtk == "Auto") {
        enableRTKMonitoring();
    } else {
        disableRTKMonitoring();
    }
}

}  // namespace Trelmar::Configuration

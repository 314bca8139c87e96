/*
 * Holds the two tables that tie stream kinds to type paths and searches them in both directions.
 * Each table is built once, inside its accessor, and the lookups share it through two templates,
 * so live and static kinds follow the same rules. A kind without a path breaks a precondition,
 * while a path without a kind is an ordinary result.
 */
#include "logging/ALFConstants.h"

#include <gsl/assert>

namespace Halvorn::Logging::ALFConstants {

namespace {

template <typename Kind>
Kind reverseLookup(const std::map<Kind, TypePath>& paths, const TypePath& path, Kind unknown) {
    // A linear search, as the map is ordered by kind. Vector equality compares length as well as
    // elements, so {0, 107, 103, 1} finds RTCMInput3 but its prefix {0, 107, 103} finds nothing.
    for (const auto& [kind, candidate] : paths) {
        if (candidate == path) return kind;
    }
    return unknown;
}

template <typename Kind>
const TypePath& forwardLookup(const std::map<Kind, TypePath>& paths, Kind kind) {
    const auto found = paths.find(kind);
    // Unknown is in neither table, so passing it on from a failed reverse lookup ends here instead
    // of dereferencing end().
    Expects(found != paths.end());
    return found->second;
}

}  // namespace

const std::map<LiveStreams, TypePath>& liveStreamPaths() {
    // Initialised on the first call, which the language makes thread-safe, and unchanged
    // afterwards; the references that pathOf returns into it therefore stay valid.
    static const std::map<LiveStreams, TypePath> paths = {
        {LiveStreams::GPSReceiver, {0, 105, 1}},       {LiveStreams::LBandSBF, {0, 109, 1}},
        {LiveStreams::HeadingInput, {0, 111, 1}},      {LiveStreams::Reserved3, {0, 113, 1}},
        {LiveStreams::IPCInput, {0, 115, 1}},          {LiveStreams::MFInput, {0, 117, 1}},
        {LiveStreams::RTCMInput1, {0, 107, 101, 1}},   {LiveStreams::RTCMInput2, {0, 107, 102, 1}},
        {LiveStreams::RTCMInput3, {0, 107, 103, 1}},   {LiveStreams::RTCMInput4, {0, 107, 104, 1}},
        {LiveStreams::RTCMInput5, {0, 107, 105, 1}},   {LiveStreams::RTCMInput6, {0, 107, 106, 1}},
        {LiveStreams::RTCMInput7, {0, 107, 107, 1}},   {LiveStreams::RTCMInput8, {0, 107, 108, 1}},
        {LiveStreams::RTCMInput9, {0, 107, 109, 1}},   {LiveStreams::RTCMInput10, {0, 107, 110, 1}},
        {LiveStreams::INSInput, {0, 119, 1}},          {LiveStreams::PositionInput, {0, 121, 1}},
        {LiveStreams::InterferenceInput, {0, 123, 1}}, {LiveStreams::SecondaryPositionInput, {0, 125, 1}},
    };
    return paths;
}

const std::map<StaticStreams, TypePath>& staticStreamPaths() {
    static const std::map<StaticStreams, TypePath> paths = {
        {StaticStreams::AlmanacData, {0, 104}},       {StaticStreams::GPSEphemeris, {0, 103}},
        {StaticStreams::GLONASSEphemeris, {0, 120}},  {StaticStreams::GNSSRawStatic, {0, 150, 1}},
        {StaticStreams::LBandRawStatic, {0, 150, 2}}, {StaticStreams::IPCRawStatic, {0, 150, 3}},
    };
    return paths;
}

const TypePath& pathOf(LiveStreams kind) { return forwardLookup(liveStreamPaths(), kind); }

const TypePath& pathOf(StaticStreams kind) { return forwardLookup(staticStreamPaths(), kind); }

LiveStreams liveStreamOf(const TypePath& path) { return reverseLookup(liveStreamPaths(), path, LiveStreams::Unknown); }

StaticStreams staticStreamOf(const TypePath& path) {
    return reverseLookup(staticStreamPaths(), path, StaticStreams::Unknown);
}

}  // namespace Halvorn::Logging::ALFConstants

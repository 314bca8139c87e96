/*
 * Checks how a correction link creates its services from a map of ids to constellation codes,
 * passes service reports on to them and refuses ids it lacks. The L-band tests add a status word,
 * beams, card data and beam satellites to the same services; status and reports interact there,
 * since a zero status disables constellations until a later report enables them again. Beam
 * visibility is computed by updateBeamGeometry(), which has to follow setBeamSatellites(). The
 * LinkInformation tests deal with data and decoding times.
 */
#include "gnssdata/CorrectionLink.h"
#include "gnssdata/LBandInformation.h"
#include "gnssdata/LinkInformation.h"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordinates/Geodetic.h"
#include "gnssdata/GNSSDataTestSupport.h"

namespace Trelmar::GNSSData::CorrectionLinkTestFile {
namespace {

using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::LBandInformation;
using Testing::expectMissingKey;

constexpr std::int32_t gpsCode = 1;
constexpr std::int32_t glonassCode = 2;
constexpr std::int32_t galileoCode = 4;

// Covers both kinds of service, with ids 0 and 1 as PPP services and id 2 as a station service.
// Galileo is configured for id 0 alone.
const CorrectionLink::ServiceConstellations lbandServices{
    {0, {gpsCode, glonassCode, galileoCode}}, {1, {gpsCode, glonassCode}}, {2, {gpsCode, glonassCode}}};

// A service's order is its rank among the configured ids, not the id itself: with only ids 1 and 3
// configured, the orders are 0 and 1.
TEST(CorrectionLinkTest, ServicesInIdOrder) {
    CorrectionLink full(lbandServices, false);
    EXPECT_EQ(std::vector<std::int32_t>(full.begin(), full.end()), (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(full.getPPPService(0).getOrder(), 0);
    EXPECT_EQ(full.getPPPService(1).getOrder(), 1);
    EXPECT_EQ(full.getStationService(2).getOrder(), 2);
    EXPECT_EQ(full.getStationServiceId(), 2);
    EXPECT_EQ(full.getPPPService(0).getNumberOfConstellations(), 3U);

    // Listed with the highest id first, yet the orders come out by id. The true flag leaves the
    // configured constellations enabled from the start, as checked for GPS below.
    CorrectionLink partial({{3, {gpsCode}}, {1, {gpsCode}}}, true);
    EXPECT_EQ(partial.getNumberOfServices(), 2U);
    EXPECT_EQ(partial.getPPPService(1).getOrder(), 0);
    EXPECT_EQ(partial.getStationService(3).getOrder(), 1);
    EXPECT_EQ(partial.getStationServiceId(), 3);
    EXPECT_TRUE(partial.hasService(3));
    EXPECT_FALSE(partial.hasService(0));
    EXPECT_TRUE(partial.getStationService(3).isConstellationEnabled(gpsCode));
    // The three lookups fail for different reasons: id 2 is not a PPP id and is not configured, id
    // 0 is a PPP id that is not configured, and id 1 is configured but is not a station service.
    expectMissingKey([&] { partial.getPPPService(2); });
    expectMissingKey([&] { partial.getPPPService(0); });
    expectMissingKey([&] { partial.getStationService(1); });
}

// The id alone decides the kind, without a link object. The cases at -1 and 4 pin both ends of the
// valid range.
TEST(CorrectionLinkTest, ServiceKinds) {
    struct Case {
        std::int32_t id;
        bool ppp;
        bool station;
    };
    for (const Case& c : std::vector<Case>{{-1, false, false},
                                           {0, true, false},
                                           {1, true, false},
                                           {2, false, true},
                                           {3, false, true},
                                           {4, false, false}}) {
        EXPECT_EQ(CorrectionLink::isPPPService(c.id), c.ppp) << c.id;
        EXPECT_EQ(CorrectionLink::isStationService(c.id), c.station) << c.id;
    }
}

TEST(CorrectionLinkTest, ServiceReportsEnableAndDisableConstellations) {
    CorrectionLink link(lbandServices, false);
    // Returns a reference to the link's own service 0, not to a copy, and the last argument
    // becomes that service's isPro() value.
    PPPService& first = link.updateServices({{0, {{gpsCode, true}, {galileoCode, true}}},
                                             {1, {{glonassCode, true}}},
                                             {2, {{gpsCode, true}, {glonassCode, false}}}},
                                            1);
    EXPECT_EQ(&first, &link.getPPPService(0));
    EXPECT_EQ(first.isPro(), 1);
    EXPECT_EQ(first.getNumberOfEnabledConstellations(), 2U);
    EXPECT_TRUE(link.getPPPService(1).isConstellationEnabled(glonassCode));
    EXPECT_TRUE(link.getStationService(2).isConstellationEnabled(gpsCode));
    EXPECT_FALSE(link.getStationService(2).isConstellationEnabled(glonassCode));

    // Changes the enabled constellations only; the pro value set by updateServices() stays at 1.
    link.applyServiceUpdates({{0, {{galileoCode, false}}}});
    EXPECT_FALSE(link.getPPPService(0).isConstellationEnabled(galileoCode));
    EXPECT_EQ(link.getPPPService(0).isPro(), 1);

    link.clearEnabledConstellations();
    EXPECT_EQ(link.getPPPService(0).getNumberOfEnabledConstellations(), 0U);
    EXPECT_EQ(link.getPPPService(1).getNumberOfEnabledConstellations(), 0U);
    EXPECT_EQ(link.getStationService(2).getNumberOfEnabledConstellations(), 0U);

    // A service the link lacks is a lookup failure, even with nothing to apply.
    expectMissingKey([&] { link.applyServiceUpdates({{3, {}}}); });
    // updateServices() needs service 0 for its return value and for the pro value, so a link
    // without it fails even on an empty report.
    CorrectionLink withoutFirst({{1, {gpsCode}}}, false);
    expectMissingKey([&] { withoutFirst.updateServices({}, 0); });
}

// Beams are given as 7 and 3 but kept in ascending id order, each starting in MANUAL mode without
// entries. The last constructor argument becomes the pro value of service 0.
TEST(LBandInformationTest, BuiltState) {
    LBandInformation lband(lbandServices, false, {7, 3}, 1);
    EXPECT_EQ(lband.getUid(), -1);
    EXPECT_EQ(lband.getActiveService(), 5);
    EXPECT_EQ(lband.getStatus(), 0);
    EXPECT_EQ(lband.getStatusFlags(), 0);
    EXPECT_EQ(lband.getCardInformation(), LBandInformation::CardInformation{});
    EXPECT_EQ(lband.getPPPService(0).isPro(), 1);
    ASSERT_EQ(lband.getBeams().size(), 2U);
    EXPECT_EQ(lband.getBeams()[0].id, 3);
    EXPECT_EQ(lband.getBeams()[1].id, 7);
    for (const auto& beam : lband.getBeams()) {
        EXPECT_EQ(beam.mode, "MANUAL");
        EXPECT_TRUE(beam.entries.empty());
    }
    // The pro value has to go to service 0, so a configuration without that id cannot be
    // constructed.
    expectMissingKey([] { LBandInformation({{1, {gpsCode}}, {2, {gpsCode}}}, false, {1}, 0); });
}

TEST(LBandInformationTest, StatusWordAndEnabledConstellations) {
    LBandInformation lband(lbandServices, false, {1}, 0);
    const CorrectionLink::ServiceUpdates report{{0, {{gpsCode, true}}}, {2, {{gpsCode, true}}}};
    lband.updateServices(report, 0);
    // The word splits into two bytes: 0x0201 gives status 1 from the low byte and flags 2 from the
    // high byte.
    lband.setStatus(0x0201);
    EXPECT_EQ(lband.getStatus(), 1);
    EXPECT_EQ(lband.getStatusFlags(), 2);
    EXPECT_TRUE(lband.getPPPService(0).isConstellationEnabled(gpsCode));

    // The low byte is 0 here while the flags are 3. The zero status alone disables the
    // constellations of both service kinds, whatever the flags hold.
    lband.setStatus(0x0300);
    EXPECT_EQ(lband.getStatus(), 0);
    EXPECT_EQ(lband.getStatusFlags(), 3);
    EXPECT_FALSE(lband.getPPPService(0).isConstellationEnabled(gpsCode));
    EXPECT_FALSE(lband.getStationService(2).isConstellationEnabled(gpsCode));

    // The disabling is not lasting: the same report enables the constellations again while the
    // status is still zero.
    lband.updateServices(report, 0);
    EXPECT_TRUE(lband.getPPPService(0).isConstellationEnabled(gpsCode));
    EXPECT_TRUE(lband.getStationService(2).isConstellationEnabled(gpsCode));
}

TEST(LBandInformationTest, BeamsAndCard) {
    LBandInformation lband(lbandServices, false, {7, 3}, 0);
    lband.setBeamMode(7, "AUTOMATIC");
    lband.setBeamEntries(3, {{"98W", true, 42.5}, {"AORW", false, 0.0}});
    // Beam 5 was not given to the constructor, so this call and the next are ignored instead of
    // creating a beam, and findBeam() then answers with null.
    lband.setBeamMode(5, "IDLE");
    lband.setBeamEntries(5, {{"25E", true, 1.0}});
    // ASSERT rather than EXPECT, because the next line dereferences the pointer and a null must
    // end the test first.
    ASSERT_NE(lband.findBeam(7), nullptr);
    EXPECT_EQ(lband.findBeam(7)->mode, "AUTOMATIC");
    EXPECT_EQ(lband.findBeam(3)->mode, "MANUAL");
    EXPECT_EQ(lband.findBeam(3)->entries,
              (std::vector<BeamAssignment::Entry>{{"98W", true, 42.5}, {"AORW", false, 0.0}}));
    EXPECT_EQ(lband.findBeam(5), nullptr);
    EXPECT_EQ(lband.getBeams().size(), 2U);

    lband.setCardInformation({17, "SER123", "LB-1"});
    lband.setUid(4);
    lband.setActiveService(1);
    EXPECT_EQ(lband.getCardInformation(), (LBandInformation::CardInformation{17, "SER123", "LB-1"}));
    EXPECT_EQ(lband.getUid(), 4);
    EXPECT_EQ(lband.getActiveService(), 1);
}

TEST(LBandInformationTest, VisibleBeamSatellites) {
    constexpr double degree = std::numbers::pi / 180.0;
    LBandInformation lband(lbandServices, false, {1}, 0);
    // Longitudes are radians with east positive, so 98W is negative. Seen from 3E the differences
    // are 22, 101, 57 and 140.5 degrees; beyond 90 degrees a geostationary satellite is below the
    // horizon at any latitude.
    lband.setBeamSatellites(
        {{"25E", 25.0 * degree}, {"98W", -98.0 * degree}, {"AORW", -54.0 * degree}, {"143.5E", 143.5 * degree}});
    const GeodeticVector northSea = Halvorn::Coordinates::makePosition(56.0 * degree, 3.0 * degree, 0.0);
    lband.updateBeamGeometry(northSea);

    std::vector<std::string> names;
    for (const BeamSatellite& satellite : lband.getVisibleBeams()) {
        names.push_back(satellite.name);
        // The comparison is exact, so the stored angles must come from the same computation as
        // this call. The formula itself is not tested here.
        const auto expected = Halvorn::Coordinates::toGeostationaryAzimuthElevation(northSea, satellite.longitude);
        EXPECT_EQ(satellite.azimuth, expected.azimuth);
        EXPECT_EQ(satellite.elevation, expected.elevation);
    }
    // 98W and 143.5E lie on the far side of the Earth from the North Sea.
    EXPECT_EQ(names, (std::vector<std::string>{"25E", "AORW"}));
    // Index 1 is 98W, as the satellites keep the order in which they were set. Its geometry is
    // valid because it was computed, but the elevation is held at 0 and the satellite is left out
    // of the visible beams.
    EXPECT_TRUE(lband.getBeamSatellites()[1].geometryValid);
    EXPECT_EQ(lband.getBeamSatellites()[1].elevation, 0.0);

    // A default vector is not a valid position. The angles have to be reset then, or those of the
    // North Sea would remain in place.
    lband.updateBeamGeometry(GeodeticVector());
    EXPECT_TRUE(lband.getVisibleBeams().empty());
    for (const BeamSatellite& satellite : lband.getBeamSatellites()) {
        EXPECT_FALSE(satellite.geometryValid);
        EXPECT_EQ(satellite.azimuth, 0.0);
        EXPECT_EQ(satellite.elevation, 0.0);
    }
}

// Data counts as recent for less than thirty seconds: with data at 100.0 the link is active at
// 129.9 but not at 130.0. A now before the data time, such as 99.0, also counts as active.
TEST(LinkInformationTest, ActiveAndDecodingWithinThirtySeconds) {
    LinkInformation link({{2, {gpsCode}}}, false, "NTRIP", 9);
    EXPECT_EQ(link.getName(), "NTRIP");
    EXPECT_EQ(link.getUid(), 9);
    EXPECT_FALSE(link.isActive(GPSTime(2300, 100.0)));

    link.updateTime(GPSTime(2300, 100.0), false);
    struct Case {
        double now;
        bool active;
    };
    for (const Case& c : std::vector<Case>{{100.0, true}, {129.9, true}, {130.0, false}, {99.0, true}}) {
        EXPECT_EQ(link.isActive(GPSTime(2300, c.now)), c.active) << c.now;
        EXPECT_FALSE(link.isDecoding(GPSTime(2300, c.now))) << c.now;  // nothing decoded yet
    }
    // With true only the decoded time moves; the data time stays at 100.0. Decoding requires an
    // active link too, so it ends at 130.0 and not at 140.0.
    link.updateTime(GPSTime(2300, 110.0), true);
    EXPECT_TRUE(link.isDecoding(GPSTime(2300, 129.9)));
    EXPECT_FALSE(link.isDecoding(GPSTime(2300, 130.0)));  // the data stopped first

    // Across the week boundary.
    link.updateTime(GPSTime(2300, 604790.0), false);
    // A GPS week has 604800 seconds, so from 604790.0 to 19.9 in the next week is 29.9 seconds,
    // and to 20.0 exactly thirty.
    EXPECT_TRUE(link.isActive(GPSTime(2301, 19.9)));
    EXPECT_FALSE(link.isActive(GPSTime(2301, 20.0)));
}

TEST(LinkInformationTest, TimesOnlyMoveForward) {
    LinkInformation link({{2, {gpsCode}}}, false, "NTRIP", 9);
    // A time with NaN seconds is invalid and must not be stored, or later comparisons with it
    // would all be false.
    link.updateTime(GPSTime(2300, std::numeric_limits<double>::quiet_NaN()), true);
    EXPECT_FALSE(link.getDecodedTime().valid);
    link.updateTime(GPSTime(2300, 100.0), false);
    // Older, NaN and default times are tried in turn; each has to leave the data time at 100.0.
    link.updateTime(GPSTime(2300, 50.0), false);
    link.updateTime(GPSTime(2300, std::numeric_limits<double>::quiet_NaN()), false);
    link.updateTime(GPSTime{}, false);
    EXPECT_EQ(link.getDataTime(), GPSTime(2300, 100.0));
    EXPECT_FALSE(link.getDecodedTime().valid);
    link.updateTime(GPSTime(2300, 100.0), false);
    EXPECT_EQ(link.getDataTime(), GPSTime(2300, 100.0));
}

}  // namespace
}  // namespace Trelmar::GNSSData::CorrectionLinkTestFile

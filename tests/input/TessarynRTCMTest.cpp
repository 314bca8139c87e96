// The RTCM correction input: messages in the packed form the receiver's raw correction log carries (built by
// tools/novatel-logs), a configured correction link in a real engine status, the output side a recording stand-in.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/rtcm/RTCMMessage.h"
#include "core/Exceptions.h"
#include "gnssdata/LinkInformation.h"
#include "input/RecordingOutputManager.h"
#include "input/TessarynRTCM.h"
#include "novatel-logs/NovAtelDataLogBodies.h"

namespace TessarynRTCMTestFile {

using namespace InputTest;
using Halvorn::Core::GPSTime;
using Halvorn::RTCM::RTCMMessage;
using Halvorn::TestPeers::BitWriter;
using Halvorn::TestPeers::packedRTCM;
using Trelmar::Input::TessarynRTCM;

namespace {

// The input and the link made by addLink() share this uid, which is how the input finds its link.
// The text of the exception for a missing link also contains it.
constexpr std::uint64_t linkUid = 7;
// 12:00:05 on the Sunday of week 2300.
const GPSTime engineTime(2300, 12 * 3600.0 + 5.0);

// Packs the header and data words into the receiver's form and parses them back, so the tests
// start from a message that has gone through the real parser.
RTCMMessage messageOf(std::uint32_t type, std::uint32_t zCount, const std::vector<std::uint32_t>& words = {},
                      std::uint32_t stationId = 0) {
    const auto packed = packedRTCM({.type = type, .stationId = stationId, .zCount = zCount}, words);
    return RTCMMessage::fromBytes({reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()});
}

// Type 51: version 0, source id, satellite mask from PRN 1, one 16-bit correction per satellite.
std::vector<std::uint32_t> gpsClockWords(std::uint32_t source, std::initializer_list<std::uint32_t> prns) {
    BitWriter bits;
    std::uint64_t mask = 0;
    // PRN 1 takes the highest bit, 32 - 1 = 31, and PRN 32 the lowest. PRNs outside 1 to 32 would
    // shift out of range.
    for (const std::uint32_t prn : prns) mask |= 1ULL << (32 - prn);
    bits.put(2, 0).put(2, source).put(4, 0).put(32, mask);
    // One sub-block must follow for each bit set in the mask, or the decoder refuses the message.
    // The tests look at which satellites were stamped, not at the correction value.
    for (std::size_t i = 0; i < prns.size(); ++i) bits.put(16, 1000);
    return bits.words24();
}

// Type 57 for Galileo PRNs 1 to 32: the mask's least significant bit is PRN 1.
std::vector<std::uint32_t> galileoClockWords(std::uint32_t source, std::initializer_list<std::uint32_t> prns) {
    BitWriter bits;
    std::uint64_t mask = 0;
    // The reverse of the GPS mask: PRN 1 is bit 0, so PRNs 1 and 2 give 0b11.
    for (const std::uint32_t prn : prns) mask |= 1ULL << (prn - 1);
    bits.put(2, source).put(3, 3).put(1, 0).put(32, mask);
    for (std::size_t i = 0; i < prns.size(); ++i) bits.put(16, 1000);
    return bits.words24();
}

// Hands parsed messages to the input and then reads the link they changed in the engine status.
// Tests add the link first, call the input next, and take the output's mutex last, for the checks.
class TessarynRTCMTest : public testing::Test {
protected:
    // Messages carry a time within the hour only. This engine time lets the input choose the hour
    // and serves as the reference for ages.
    TessarynRTCMTest() { output.setGNSSTime(engineTime); }

    // A configured link with the uid, every configured constellation enabled.
    Trelmar::GNSSData::LinkInformation& addLink(
        const Trelmar::GNSSData::CorrectionLink::ServiceConstellations& services) {
        std::lock_guard lock(output.getMutex());
        auto& links = output.getEngineStatus().correctionLinks;
        links.emplace_back(services, true, "NTRIP", static_cast<std::int64_t>(linkUid));
        links.back().setDefaultTimeouts();
        return links.back();
    }
    // Takes no lock itself, so callers hold the output's mutex while they use the reference. It
    // expects addLink() to have run, as front() of an empty list is undefined.
    Trelmar::GNSSData::LinkInformation& link() { return output.getEngineStatus().correctionLinks.front(); }

    RecordingOutputManager output;
    TessarynRTCM input{&output, linkUid};
};

// Maps a service to its constellations: 0 and 1 are the PPP services and 2 is the station service.
const Trelmar::GNSSData::CorrectionLink::ServiceConstellations allServices{{0, {1, 2, 4}}, {1, {1, 2}}, {2, {1, 2}}};

struct TimeCase {
    const char* name;
    std::uint32_t type;
    std::uint32_t zCount;    // units of 0.6 s
    double expectedSeconds;  // of week 2300
};

class MessageTimeTest : public TessarynRTCMTest, public testing::WithParamInterface<TimeCase> {};

TEST_P(MessageTimeTest, TheLinkIsStampedWithTheMessageTimeInTheRightHour) {
    addLink(allServices);
    input.onRTCMMessage(messageOf(GetParam().type, GetParam().zCount, {0, 0}));
    std::lock_guard lock(output.getMutex());
    EXPECT_TRUE(link().getDecodedTime().valid);
    EXPECT_EQ(link().getDecodedTime().week, 2300);
    EXPECT_NEAR(link().getDecodedTime().seconds, GetParam().expectedSeconds, 1e-6);
    // A message handed over directly stamps the decoded time alone; the data time belongs to the
    // raw bytes.
    EXPECT_FALSE(link().getDataTime().valid);
}

// The engine is 5 s into hour 12. Z-count 13 is 7.8 s, slightly ahead, and stays in this hour; 33
// is 19.8 s, too far ahead, and falls in hour 11. Z-count 2998 is 1798.8 s, which type 51 rounds
// to 1799 while type 1 keeps it.
INSTANTIATE_TEST_SUITE_P(ZCounts, MessageTimeTest,
                         testing::Values(TimeCase{"LateInTheHourIsTheHourBefore", 2, 5999, 11 * 3600.0 + 3599.4},
                                         TimeCase{"JustAheadOfNowIsThisHour", 2, 13, 12 * 3600.0 + 7.8},
                                         TimeCase{"FurtherAheadIsTheHourBefore", 2, 33, 11 * 3600.0 + 19.8},
                                         TimeCase{"ClockCorrectionsAreTimedToTheSecond", 51, 2998,
                                                  11 * 3600.0 + 1799.0},
                                         TimeCase{"StationCorrectionsAreNot", 1, 2998, 11 * 3600.0 + 1798.8}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TessarynRTCMTest, MessagesWithoutCorrectionsStampOnlyTheLink) {
    addLink(allServices);
    for (const std::uint32_t type : {52U, 32U}) {
        // Cleared per type, so the count below belongs to the current message and the failure text
        // names the right one.
        output.clear();
        input.onRTCMMessage(messageOf(type, 100, {0, 0, 0, 0}));
        EXPECT_EQ(output.count("getLink"), 0U) << type;
    }
    std::lock_guard lock(output.getMutex());
    EXPECT_TRUE(link().getDecodedTime().valid);
    EXPECT_EQ(link().getStationService(2).getNumberOfStations(), 0U);
    // A source id of -1 means that the service has not been updated yet.
    EXPECT_EQ(link().getPPPService(0).getSourceId(), -1);
}

TEST_F(TessarynRTCMTest, StationMessagesUpdateTheStationServiceOfTheLink) {
    addLink(allServices);
    // Three message types with three station ids, so each must add a station of its own to reach
    // the expected three.
    input.onRTCMMessage(messageOf(1, 100, {}, 21));
    input.onRTCMMessage(messageOf(31, 101, {}, 22));
    input.onRTCMMessage(messageOf(3, 102, {0, 0, 0, 0}, 23));
    std::lock_guard lock(output.getMutex());
    const auto& stations = link().getStationService(2);
    EXPECT_EQ(stations.getNumberOfStations(), 3U);
    // The age would be -1 without an update. Z-count 100 is 60 s, placed in hour 11, so the real
    // age is large but not negative.
    EXPECT_GE(stations.getServiceAge(1, engineTime), 0.0);
    EXPECT_GE(stations.getServiceAge(2, engineTime), 0.0);
}

TEST_F(TessarynRTCMTest, AStationMessageOnALinkWithoutStationServiceChangesNoStation) {
    // Services 0 and 1 only, so the type 1 message finds no station service. That must not be an
    // error, and the link is still stamped.
    addLink({{0, {1, 2}}, {1, {1, 2}}});
    EXPECT_NO_THROW(input.onRTCMMessage(messageOf(1, 100, {}, 21)));
    std::lock_guard lock(output.getMutex());
    EXPECT_TRUE(link().getDecodedTime().valid);
}

struct ClockServiceCase {
    const char* name;
    Trelmar::GNSSData::CorrectionLink::ServiceConstellations services;
    bool stamped;
};

class GLONASSClockTest : public TessarynRTCMTest, public testing::WithParamInterface<ClockServiceCase> {};

TEST_P(GLONASSClockTest, Type49StampsTheSecondPPPServiceOnlyWhenTheLinkHasIt) {
    addLink(GetParam().services);
    // Version 0, source 1, slot 1 in the mask, one 21-bit sub-block.
    BitWriter bits;
    // The header takes 2 + 2 + 4 + 24 = 32 bits, with slot 1 in the highest of the 24 mask bits.
    // The sub-block takes 7 + 13 + 1 = 21 bits.
    bits.put(2, 0).put(2, 1).put(4, 0).put(24, 1U << 23).put(7, 5).put(13, 100).put(1, 0);
    input.onRTCMMessage(messageOf(49, 100, bits.words24()));
    std::lock_guard lock(output.getMutex());
    // hasService() is asked first, so the service is not fetched from a link that lacks it.
    const bool stamped = link().hasService(1) && link().getPPPService(1).getClockAge(2, engineTime) >= 0.0;
    EXPECT_EQ(stamped, GetParam().stamped);
    // The GLONASS clock must not end up in the first PPP service, even though that service also
    // covers constellation 2.
    EXPECT_EQ(link().getPPPService(0).getClockAge(2, engineTime), -1.0);
}

INSTANTIATE_TEST_SUITE_P(Links, GLONASSClockTest,
                         testing::Values(ClockServiceCase{"WithService1", allServices, true},
                                         ClockServiceCase{"WithoutService1", {{0, {1, 2}}, {2, {1, 2}}}, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TessarynRTCMTest, AGPSClockMessageReplacesTheClockTimesOfItsConstellationAndGalileoAddsToThem) {
    addLink(allServices);
    // Z-counts of 3.0 and 3.6 s: just before the engine's time, within the clock time-out.
    input.onRTCMMessage(messageOf(51, 5, gpsClockWords(2, {1, 2})));
    // This message names PRN 2 alone, so PRN 1 of the message before must disappear from the mask:
    // 0b10 remains. The Galileo pair below keeps both, 0b11.
    input.onRTCMMessage(messageOf(51, 6, gpsClockWords(2, {2})));
    input.onRTCMMessage(messageOf(57, 5, galileoClockWords(1, {1, 2})));
    input.onRTCMMessage(messageOf(57, 6, galileoClockWords(1, {2})));
    std::lock_guard lock(output.getMutex());
    const auto& service = link().getPPPService(0);
    EXPECT_EQ(service.getClockSatelliteMask(1, engineTime), 0b10U);
    EXPECT_EQ(service.getClockSatelliteMask(4, engineTime), 0b11U);
    // GPS and Galileo messages share one source id per service, and the latest message, with
    // source 1, sets it.
    EXPECT_EQ(service.getSourceId(), 1);
}

TEST_F(TessarynRTCMTest, AClockMessageWithoutSubBlocksUpdatesNothing) {
    addLink(allServices);
    input.onRTCMMessage(messageOf(51, 5, gpsClockWords(2, {1})));
    // Source 3 with an empty mask. Neither the source id nor the clock of PRN 1 may change, so
    // source 2 and mask 1 remain.
    input.onRTCMMessage(messageOf(51, 6, gpsClockWords(3, {})));
    std::lock_guard lock(output.getMutex());
    EXPECT_EQ(link().getPPPService(0).getClockSatelliteMask(1, engineTime), 1U);
    EXPECT_EQ(link().getPPPService(0).getSourceId(), 2);
}

TEST_F(TessarynRTCMTest, Type44StampsClockAndOrbitOfTheSecondService) {
    addLink(allServices);
    // One 60-bit record (issue of data, first orbit value, PRN 3, the rest), in three words.
    BitWriter bits;
    // 8 + 11 + 5 + 36 = 60 bits, which fill two and a half 24-bit words.
    bits.put(8, 0).put(11, 0).put(5, 3).put(36, 0);
    input.onRTCMMessage(messageOf(44, 100, bits.words24()));
    std::lock_guard lock(output.getMutex());
    const auto& service = link().getPPPService(1);
    EXPECT_GE(service.getClockAge(1, engineTime), 0.0);
    EXPECT_GE(service.getOrbitAge(1, engineTime), 0.0);
    // The second service gets the constant of the input class as its source id for this message
    // type.
    EXPECT_EQ(service.getSourceId(), TessarynRTCM::type44SourceId);
}

TEST_F(TessarynRTCMTest, OnlyTheCurrentLinkResolvesAndRaisesTheLinkEvent) {
    addLink(allServices);
    // The link exists but is not the current one, so neither a message nor a disconnect may touch
    // the link event.
    output.setCurrentLinkUid(99);
    input.onRTCMMessage(messageOf(2, 100));
    input.onDisconnected();
    EXPECT_EQ(output.count("setEventState"), 0U);

    output.setCurrentLinkUid(linkUid);
    input.onRTCMMessage(messageOf(2, 100));
    // Event 101 is cleared by a message on the current link and raised again by the disconnect.
    EXPECT_EQ((output.last("setEventState").as<std::int32_t, bool>()), std::make_tuple(101, false));
    input.onDisconnected();
    EXPECT_EQ((output.last("setEventState").as<std::int32_t, bool>()), std::make_tuple(101, true));
}

TEST_F(TessarynRTCMTest, AMessageForALinkTheOutputManagerLacksThrowsAfterTheTimeWasStamped) {
    EXPECT_THROW(
        {
            try {
                input.onRTCMMessage(messageOf(1, 100));
            } catch (const std::out_of_range& error) {
                EXPECT_EQ(std::string(error.what()), "Could not find link with uid of 7");
                // Rethrown so that the surrounding EXPECT_THROW still sees the exception after its
                // text has been checked.
                throw;
            }
        },
        std::out_of_range);
    // The message time was worked out from the engine time before the link was looked up, so that
    // call is recorded despite the exception.
    EXPECT_EQ(output.count("getGNSSTime"), 1U);
}

TEST_F(TessarynRTCMTest, AMessageTheDecoderRefusesThrowsInvalidMessage) {
    addLink(allServices);
    // The mask names a satellite, but the words hold no sub-block for it.
    BitWriter bits;
    // The 40 header bits occupy two 24-bit words and leave 8 bits, too few for the 16-bit
    // correction that PRN 1 in the mask requires.
    bits.put(2, 0).put(2, 0).put(4, 0).put(32, 1U << 31);
    EXPECT_THROW(input.onRTCMMessage(messageOf(51, 100, bits.words24())), Halvorn::Core::Exceptions::InvalidMessage);
    std::lock_guard lock(output.getMutex());
    // The link is stamped before the content is decoded, so the time stays valid even though the
    // message was refused.
    EXPECT_TRUE(link().getDecodedTime().valid);
}

TEST_F(TessarynRTCMTest, RawBytesStampTheDataTimeWithTheEngineTime) {
    addLink(allServices);
    // These bytes form no complete message. They still count as received data, so the data time is
    // set to the engine time while the decoded time stays invalid.
    input.getMessageManager()->onData(Halvorn::TestPeers::bytesOf("raw"));
    std::lock_guard lock(output.getMutex());
    EXPECT_EQ(link().getDataTime(), engineTime);
    EXPECT_FALSE(link().getDecodedTime().valid);
}

}  // namespace

}  // namespace TessarynRTCMTestFile

/*
 * Checks when a detection counts as jamming: by its kind, by a frequency window for that kind and
 * by its status. InterferenceStatus gathers detections through addDetection and answers isDetected
 * for one kind over all it holds, while InterferenceDetection reduces a raw status by itself, the
 * kind choosing which pair of bits is read.
 */
#include "gnssdata/InterferenceStatus.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace Trelmar::GNSSData::InterferenceStatusTestFile {
namespace {

TEST(InterferenceStatusTest, OneDetectionAgainstTheJammingWindows) {
    struct Case {
        const char* name;
        std::int32_t kind;
        double frequency;
        std::int32_t status;
        bool l1;
        bool l2;
    };
    // With status 3 the kind 0 window runs from 1572.5 to 1577.5, both ends included; 1572.4 and
    // 1577.6 are already outside. Status 2 at the centre does not count.
    for (const Case& c : std::vector<Case>{
             {"L1Centre", 0, 1575.42, 3, true, false},
             {"L1UpperEdge", 0, 1577.5, 3, true, false},
             {"L1LowerEdge", 0, 1572.5, 3, true, false},
             {"L1Above", 0, 1577.6, 3, false, false},
             {"L1Below", 0, 1572.4, 3, false, false},
             {"L1Severity2", 0, 1575.42, 2, false, false},
             {"L2Centre", 1, 1227.6, 3, false, true},
             {"L2AtL1Frequency", 1, 1575.42, 3, false, false},
             {"L5NeverJams", 2, 1176.45, 3, false, false},
         }) {
        InterferenceStatus status;
        status.addDetection({c.kind, c.frequency, c.status});
        EXPECT_EQ(status.isDetected(0), c.l1) << c.name;
        EXPECT_EQ(status.isDetected(1), c.l2) << c.name;
        EXPECT_FALSE(status.isDetected(2)) << c.name;
        EXPECT_FALSE(status.isDetected(5)) << c.name;
        ASSERT_EQ(status.getDetections().size(), 1U);
        EXPECT_EQ(status.getDetections()[0].getFrequency(), c.frequency);
    }
}

TEST(InterferenceStatusTest, AnyJammingDetectionOfTheKindCounts) {
    InterferenceStatus status;
    EXPECT_FALSE(status.isDetected(0));
    // Neither of the first two counts: 1600.0 has the status but not the frequency, 1575.0 the
    // frequency but not the status.
    status.addDetection({0, 1600.0, 3});
    status.addDetection({0, 1575.0, 1});
    EXPECT_FALSE(status.isDetected(0));
    status.addDetection({0, 1574.0, 3});
    // A later detection that does not jam leaves the earlier verdict standing.
    status.addDetection({0, 1600.0, 2});
    EXPECT_TRUE(status.isDetected(0));
    EXPECT_FALSE(status.isDetected(1));
    ASSERT_EQ(status.getDetections().size(), 4U);
    EXPECT_EQ(status.getDetections()[2].getFrequency(), 1574.0);
}

TEST(InterferenceDetectionTest, NormalisedStatus) {
    struct Case {
        std::int32_t kind;
        std::int32_t raw;
        std::int32_t status;
    };
    // Kind 0 takes the two low bits and kind 1 the two above them: 0b0110 for kind 1 gives 0b01,
    // which is 1.
    for (const Case& c :
         std::vector<Case>{{1, 0b1100, 3}, {0, 0b0111, 3}, {1, 0b0011, 0}, {0, 0b1100, 0}, {1, 0b0110, 1}}) {
        InterferenceDetection detection(c.kind, 1575.42, c.raw);
        EXPECT_EQ(detection.normaliseStatus().getStatus(), c.status) << c.kind << ' ' << c.raw;
        // The detection itself is changed, not only the value returned.
        EXPECT_EQ(detection.getStatus(), c.status);
    }
    for (const std::int32_t kind : {2, 3, -1}) {
        InterferenceDetection detection(kind, 1176.45, 0b1111);
        try {
            detection.normaliseStatus();
            ADD_FAILURE() << "kind " << kind << " was normalised";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Invalid input");
        }
    }
}

TEST(InterferenceDetectionTest, NegativeStatusIsNotValid) {
    EXPECT_FALSE(InterferenceDetection(0, 1575.42, -1).isValid());
    EXPECT_TRUE(InterferenceDetection(0, 1575.42, 0).isValid());
}

}  // namespace
}  // namespace Trelmar::GNSSData::InterferenceStatusTestFile

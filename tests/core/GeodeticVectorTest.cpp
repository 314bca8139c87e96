/*
 * Checks three-component vectors that carry a valid flag, the rotations about two of their axes,
 * angle wrapping and a moving average of angles. Validity is checked along with the numbers, since
 * scaling, differences and rotations must pass an invalid input on to their result. Angles are in
 * radians throughout, and the tests convert from degrees where that is easier to read. The average
 * has to hold a value before its mean is asked for.
 */
#include "core/GeodeticVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace GeodeticVectorTestFile {

using Halvorn::Core::AngleMovingAverage;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::rotateAboutFirstAxis;
using Halvorn::Core::rotateAboutThirdAxis;
using Halvorn::Core::twoPi;
using Halvorn::Core::wrapAngle;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = std::numbers::pi;

double degrees(double value) { return value * pi / 180.0; }

// Compares the components only; the valid flag needs its own check, as a default vector has zero
// components but is invalid.
void expectComponents(const GeodeticVector& v, double first, double second, double third) {
    EXPECT_NEAR(v.getFirst(), first, 1e-12);
    EXPECT_NEAR(v.getSecond(), second, 1e-12);
    EXPECT_NEAR(v.getThird(), third, 1e-12);
}

}  // namespace

TEST(GeodeticVectorTest, ValidUnlessAComponentIsNaN) {
    EXPECT_FALSE(GeodeticVector().isValid());
    expectComponents(GeodeticVector(), 0, 0, 0);
    EXPECT_TRUE(GeodeticVector(0, 0, 0).isValid());
    EXPECT_FALSE(GeodeticVector(notANumber, 0, 0).isValid());
    EXPECT_FALSE(GeodeticVector(0, notANumber, 0).isValid());
    EXPECT_FALSE(GeodeticVector(0, 0, notANumber).isValid());
    GeodeticVector v(1, 2, 3);
    // The flag can be cleared by hand even though the components are ordinary numbers.
    v.setValid(false);
    EXPECT_FALSE(v.isValid());
}

TEST(GeodeticVectorTest, ScaleReturnsACopyAndKeepsTheFlag) {
    const GeodeticVector v(1, -2, 3);
    const auto scaled = GeodeticVector::scale(v, 2.5);
    expectComponents(scaled, 2.5, -5, 7.5);
    expectComponents(v, 1, -2, 3);
    EXPECT_TRUE(scaled.isValid());

    GeodeticVector invalid(1, 1, 1);
    invalid.setValid(false);
    EXPECT_FALSE(GeodeticVector::scale(invalid, 2).isValid());
}

TEST(GeodeticVectorTest, DifferenceIsValidOnlyWhenBothAre) {
    const GeodeticVector a(5, 7, 9);
    const GeodeticVector b(1, 2, 3);
    const auto d = GeodeticVector::difference(a, b);
    expectComponents(d, 4, 5, 6);
    EXPECT_TRUE(d.isValid());

    GeodeticVector invalid(1, 2, 3);
    invalid.setValid(false);
    EXPECT_FALSE(GeodeticVector::difference(a, invalid).isValid());
    EXPECT_FALSE(GeodeticVector::difference(invalid, a).isValid());
}

TEST(GeodeticVectorTest, RotationsArePassiveAndReduceTheAngleFirst) {
    // The three angles differ by whole turns, so each must act as a quarter turn. The axes turn
    // and not the vector, so (1, 0) becomes (0, -1) rather than (0, 1).
    for (double angle : {pi / 2, -3 * pi / 2, pi / 2 + 2 * twoPi}) {
        SCOPED_TRACE(angle);
        const auto third = rotateAboutThirdAxis(GeodeticVector(1, 0, 5), angle);
        expectComponents(third, 0, -1, 5);
        EXPECT_TRUE(third.isValid());
        expectComponents(rotateAboutFirstAxis(GeodeticVector(5, 1, 0), angle), 5, 0, -1);
    }
    expectComponents(rotateAboutFirstAxis(GeodeticVector(1, 2, 3), degrees(30)), 1,
                     2 * std::cos(degrees(30)) + 3 * std::sin(degrees(30)),
                     3 * std::cos(degrees(30)) - 2 * std::sin(degrees(30)));
    // A NaN angle spoils the result even when the input vector is valid.
    EXPECT_FALSE(rotateAboutThirdAxis(GeodeticVector(1, 0, 5), notANumber).isValid());
    EXPECT_FALSE(rotateAboutFirstAxis(GeodeticVector(1, notANumber, 5), 0.3).isValid());
}

TEST(WrapAngleTest, BringsTheAngleIntoOneTurnInPlace) {
    struct Case {
        double angle;
        double expected;
    };
    // The result lies from 0 up to but not including a full turn, so a full turn becomes 0.
    // Several turns below zero are handled too: -3 turns - 1 becomes one turn - 1.
    for (const Case& c : {Case{-0.5, twoPi - 0.5}, Case{twoPi, 0.0}, Case{7.0, 7.0 - twoPi}, Case{0.0, 0.0},
                          Case{3.0, 3.0}, Case{-3 * twoPi - 1.0, twoPi - 1.0}}) {
        SCOPED_TRACE(c.angle);
        double angle = c.angle;
        EXPECT_NEAR(wrapAngle(angle), c.expected, 1e-12);
        // The argument is taken by reference and must hold the same wrapped value that was
        // returned.
        EXPECT_NEAR(angle, c.expected, 1e-12);
    }
}

TEST(AngleMovingAverageTest, AveragesOnTheUnitCircle) {
    struct Case {
        const char* name;
        std::vector<double> degreesIn;
        double expected;
    };
    // A plain mean of 359 and 1 would be 180, whereas averaging directions gives 0. A mean just
    // short of a full turn is reported as 0: 359.95 is close enough, 359.85 is not.
    const std::vector<Case> cases{
        {"359 and 1", {359, 1}, 0.0},
        {"350 and 10", {350, 10}, 0.0},
        {"90 alone", {90}, pi / 2},
        {"359.95 is a full turn", {359.95}, 0.0},
        {"359.85 stays", {359.85}, degrees(359.85)},
        {"350 and 340", {350, 340}, degrees(345)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AngleMovingAverage average(10);
        for (double value : c.degreesIn) average.push(degrees(value));
        ASSERT_TRUE(average.hasValues());
        const double mean = average.mean();
        EXPECT_NEAR(mean, c.expected, 1e-9);
        EXPECT_GE(mean, 0.0);
        // The upper bound is strict, so rounding near zero must not yield a full turn.
        EXPECT_LT(mean, twoPi);
    }
}

TEST(AngleMovingAverageTest, WindowDropsTheOldestAndClearEmpties) {
    AngleMovingAverage average(10);
    EXPECT_FALSE(average.hasValues());
    average.push(degrees(180));
    // Ten pushes fill the window of ten and drop the 180; if it still counted, the mean would not
    // be exactly 20.
    for (int i = 0; i < 10; ++i) average.push(degrees(20));
    EXPECT_NEAR(average.mean(), degrees(20), 1e-9);

    average.clear();
    EXPECT_FALSE(average.hasValues());
    average.push(degrees(45));
    EXPECT_NEAR(average.mean(), degrees(45), 1e-9);

    AngleMovingAverage single(1);
    single.push(degrees(10));
    single.push(degrees(100));
    EXPECT_NEAR(single.mean(), degrees(100), 1e-9);
}

TEST(AngleMovingAverageDeathTest, MeanWithoutValuesEndsTheProcess) {
    // This style runs the statement in a freshly started copy of the test program instead of
    // carrying on in a plain fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AngleMovingAverage average(3);
    // Callers must check hasValues first, because an empty window ends the process rather than
    // throwing.
    EXPECT_DEATH(average.mean(), "");
}

}  // namespace GeodeticVectorTestFile

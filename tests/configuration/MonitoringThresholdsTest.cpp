/*
 * Checks the alarm thresholds as a VMS client sees them. One test sends the default table through
 * an encoder to a recording client and compares the thresholds in its greeting; the other passes
 * hand-made values straight to the function that builds that JSON.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configuration/ConfigurationTables.h"
#include "encoders/EncoderTestSupport.h"
#include "encoders/VMSEncoder.h"
#include "encoders/VMSMessages.h"

namespace MonitoringThresholdsTestFile {

using Halvorn::Encoders::VMSConfiguration;
using Halvorn::Encoders::VMSEncoder;
using Halvorn::String::JSON;
using Trelmar::Configuration::defaultMonitoringThresholds;

namespace {

TEST(MonitoringThresholdsTest, GreetingCarriesTheDefaultThresholdsWithOneDecimalEach) {
    VMSConfiguration configuration;
    // The expected text spells out the complete default table, so a changed default has to be
    // changed there as well.
    configuration.setThresholds(defaultMonitoringThresholds);
    const auto status = EncoderTesting::makeStatus();
    Halvorn::Events::EventLogger logger;
    VMSEncoder encoder(configuration, status.lbandInformation, status.gnssInformation, {}, logger, {});
    EncoderTesting::RecordingConnection client(encoder);
    ASSERT_TRUE(encoder.acceptClient(client));
    // Accepting the client must send exactly one message, the greeting. The assertion stops the
    // test before element 0 of an empty list is read.
    ASSERT_EQ(client.count(), 1u);
    EXPECT_EQ(
        JSON::parse(client.received()[0]).at("Thresholds").toString(),
        R"({"GNSS":{"Constellations":[{"Name":"GPS","SNR":35.0},{"Name":"GLONASS","SNR":35.0},{"Name":"BeiDou","SNR":35.0},)"
        R"({"Name":"Galileo","SNR":35.0},{"Name":"QZSS","SNR":35.0}]},"LBand":{"SNR":36.5,"Services":[{"Name":"Vrel",)"
        R"("Age":180.0},{"Name":"Kasto","Age":180.0},{"Name":"Tolvaret","Age":80.0}]},"Trelmar":{"HDOP":2.0,"PDOP":2.0,)"
        R"("VDOP":2.0},"ThirdParty":{"Services":[{"Name":"Vrel","Age":90.0},{"Name":"Kasto","Age":90.0},)"
        R"({"Name":"Tolvaret","Age":80.0},{"Name":"3rd Party","Age":80.0}]}})");
}

TEST(MonitoringThresholdsTest, UnknownCodesAndServicesAreNamedAsSuch) {
    Halvorn::Encoders::VMSThresholds thresholds;
    thresholds.constellationSNR = {{9, 30.04}};
    thresholds.externalServiceAges = {{7, 1.26}};
    EXPECT_EQ(
        Halvorn::Encoders::buildThresholds(thresholds).toString(),
        R"({"GNSS":{"Constellations":[{"Name":"None","SNR":30.0}]},"LBand":{"SNR":0.0,"Services":[]},)"
        R"("Trelmar":{"HDOP":0.0,"PDOP":0.0,"VDOP":0.0},"ThirdParty":{"Services":[{"Name":"Unknown","Age":1.3}]}})");
}

}  // namespace

}  // namespace MonitoringThresholdsTestFile

#pragma once

// What the KR760 driver tests share: the address of the folder, short waits and the records each status hub
// turns into output-manager calls.

#include <chrono>
#include <string>
#include <vector>

#include "drivers/KR760Receiver.h"

namespace KR760DriverTest {

using namespace std::chrono_literals;

inline const std::string address = "127.0.0.212";

// Short waits everywhere; the heading watchdog never ticks within a test.
inline Trelmar::Configuration::KR760ReceiverTimings quickTimings() {
    Trelmar::Configuration::KR760ReceiverTimings timings;
    timings.unitCheck = {.responseWait = 1000ms, .tries = 3};
    timings.rest.readTimeout = 2000ms;
    timings.rest.changeTimeout = 2000ms;
    timings.rest.rowPause = 1ms;
    timings.rest.notifyLinkLimit = 10s;
    timings.rest.notifyLink.negotiationRetryPause = 20ms;
    timings.commands = {.replyWait = 2000ms, .pause = 5ms};
    timings.headingWatchdogPeriod = 60s;
    return timings;
}

struct HubRecord {
    const char* hubPath;
    const char* target;
    const char* argument;
};

// One record of each status hub, in the driver's order of the hubs.
inline const std::vector<HubRecord> hubRecords{
    {"/api/status/mfinfo", "MfInfo", R"({"BeaconID":7,"SignalStrength":40,"WER":0.5,"SnRatio":20})"},
    {"/api/status/ins", "InsData",
     R"({"Status":3,"Pitch":0,"Roll":0,"Heading":0,"Heave":0.5,"ElpHeight":40,"INS_DetStatus":0})"},
    {"/api/status/position", "Position",
     R"({"SolType":6,"SolStatus":0,"Latitude":0,"Longitude":0,"Height":12.5,"Heading":0,)"
     R"("HeadingAvailable":false,"HeadingSD":0,"UTCTime":"","TwoDStdDev":0.5,"INSAided":false,)"
     R"("RTKAvailable":true,"DGNSSAvailable":false,"PPPAvailable":false,"RTKId":1,"VerticalSD":0.98})"},
    {"/api/status/Interference", "InterferenceStatus",
     R"({"Interferences":[{"RFPath":3,"CenterFrequency":1227.5,"Severity":2}]})"},
    {"/api/status/gnss", "SecGnss",
     R"({"GPS":{"NumberOfUsedSats":4},"GLO":{"NumberOfUsedSats":0},"BDS":{"NumberOfUsedSats":0},)"
     R"("GAL":{"NumberOfUsedSats":0},"QZSS":{"NumberOfUsedSats":0},"HDOP":1.5,"VDOP":2,"PDOP":2.5})"},
};

}  // namespace KR760DriverTest

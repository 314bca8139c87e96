/*
 * Checks the pure text side of the monitoring messages, with no encoder or client involved. Event
 * occurrences are built into messages and compared as exact text with the line end, and service
 * tier numbers and a mixed JSON object get the same treatment. A change in the order of values or
 * in the format of numbers fails here first-hand, as literal text.
 */
#include "encoders/VMSMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "core/DateTime.h"
#include "events/Event.h"

namespace VMSMessagesTestFile {

using Halvorn::Core::DateTime;
using Halvorn::Encoders::buildEventMessage;
using Halvorn::Encoders::serviceTierName;
using Halvorn::Encoders::toMessageText;
using Halvorn::Events::Event;
using Halvorn::Events::unresolvedTime;
using Halvorn::String::JSON;

namespace {

struct EventCase {
    std::string name;
    Event event;
    // Without the line end, which the test adds for all cases.
    std::string text;
};

class EventMessage : public testing::TestWithParam<EventCase> {};

TEST_P(EventMessage, IsTheEightValuesOfTheOccurrence) {
    EXPECT_EQ(toMessageText(buildEventMessage(GetParam().event)), GetParam().text + "\r\n");
}

const DateTime raised(2024, 3, 1, 12, 0, 5);

DateTime withMilliseconds(DateTime time, int milliseconds) {
    // The constructor calls here give times to the second, so milliseconds are set afterwards. The
    // 7 has to appear padded, as "00:00:01.007", while the id leaves milliseconds out.
    time.millisecond = milliseconds;
    return time;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventMessage,
    testing::Values(
        EventCase{"Open", Event(202, 0, raised, unresolvedTime()),
                  R"({"Event":["202#2024-03-01 12:00:05",202,0,"12:00:05.000","01/03/2024",null,null,""]})"},
        EventCase{"OpenWithAnInvalidResolution", Event(202, 0, raised, DateTime()),
                  R"({"Event":["202#2024-03-01 12:00:05",202,0,"12:00:05.000","01/03/2024",null,null,""]})"},
        EventCase{
            "Resolved", Event(202, 0, raised, DateTime(2024, 3, 1, 12, 3, 0)),
            R"({"Event":["202#2024-03-01 12:00:05",202,0,"12:00:05.000","01/03/2024","12:03:00.000","01/03/2024",""]})"},
        EventCase{
            "ResolvedNextDayWithMilliseconds",
            Event(1502, 1, withMilliseconds(DateTime(2024, 12, 31, 23, 59, 59), 250),
                  withMilliseconds(DateTime(2025, 1, 1, 0, 0, 1), 7)),
            R"({"Event":["1502#2024-12-31 23:59:59",1502,1,"23:59:59.250","31/12/2024","00:00:01.007","01/01/2025",""]})"},
        EventCase{
            "Silenced", Event("202#2024-03-01 12:00:05", 202, 0, raised, DateTime(2024, 3, 1, 12, 3, 0), true),
            R"({"Event":["202#2024-03-01 12:00:05",202,0,"12:00:05.000","01/03/2024","12:03:00.000","01/03/2024","Silenced"]})"}),
    [](const testing::TestParamInfo<EventCase>& info) { return info.param.name; });

TEST(VMSMessagesTest, ServiceTierNames) {
    EXPECT_EQ(serviceTierName(0), "Vrel");
    EXPECT_EQ(serviceTierName(1), "Kasto");
    EXPECT_EQ(serviceTierName(2), "Tolvaret");
    EXPECT_EQ(serviceTierName(3), "3rd Party");
    // Numbers on either side of 0 to 3 share this name.
    EXPECT_EQ(serviceTierName(4), "Unknown");
    EXPECT_EQ(serviceTierName(-1), "Unknown");
}

TEST(VMSMessagesTest, MessageTextIsCompactJSONThenCRLF) {
    // The members are out of alphabetical order on purpose, as they must be written in the order
    // given. The sum 0.1 + 0.2 is slightly more than 0.3 in a double, yet is written as 0.3.
    const JSON message(JSON::Object{{"B", JSON(1.5, 1)},
                                    {"A", JSON("line\nbreak")},
                                    {"C", JSON(JSON::Array{JSON(), JSON(true), JSON(0.1 + 0.2)})}});
    EXPECT_EQ(toMessageText(message), "{\"B\":1.5,\"A\":\"line\\nbreak\",\"C\":[null,true,0.3]}\r\n");
}

}  // namespace

}  // namespace VMSMessagesTestFile

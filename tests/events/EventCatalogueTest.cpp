/*
 * Holds the event catalogue to its expected content and to the lookups built on it. Some tests
 * list the ids that have a certain flag or severity, others compare selected texts word for word,
 * and the last ones walk through the whole catalogue and check rules that follow from an event's
 * number. Ids that the catalogue doesn't hold are expected to behave like event 9999 throughout.
 * Adding an event means updating the totals and, depending on its flags, the id sets as well.
 */
#include "events/EventCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace EventCatalogueTestFile {

using namespace Halvorn::Events;

namespace {

// Takes a plain function pointer, so the lambdas passed in can't capture anything. The result is a
// set, so comparisons don't depend on the order of the catalogue.
std::set<int> idsWhere(bool (*predicate)(const EventDefinition&)) {
    std::set<int> ids;
    for (const auto& definition : eventDefinitions()) {
        if (predicate(definition)) ids.insert(definition.id);
    }
    return ids;
}

std::size_t countOf(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    // Goes on behind each match, so matches don't overlap. The part must not be empty, or the
    // search would stay where it is and never end.
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The common ending of the satellite count and geometry descriptions. It starts with a line break
// and contains four in all, the number that the line break test expects.
const std::string tail =
    "\r\nIf the problem persists, the issue may be caused by\r\nObstructions\r\nInterference\r\nScintillation";

}  // namespace

TEST(EventCatalogueTest, HoldsEveryEventOnceWithTheUnknownEventLast) {
    const auto definitions = eventDefinitions();
    ASSERT_EQ(definitions.size(), 151u);
    EXPECT_EQ(definitions.front().id, 101);
    EXPECT_EQ(definitions.back().id, 9999);
    std::set<int> ids;
    // The insertion reports false for an id that is already there, which names the duplicate in
    // the failure.
    for (const auto& definition : definitions) EXPECT_TRUE(ids.insert(definition.id).second) << definition.id;
}

TEST(EventCatalogueTest, SeverityIgnoreAndLatchingFlagsAreTheCatalogues) {
    EXPECT_EQ(idsWhere([](const EventDefinition& d) { return d.severity == 1; }),
              (std::set<int>{107, 108, 157, 167, 205, 501}));
    // Apart from the unknown event, severities are 0 or 1, so a new event with another one fails
    // here.
    EXPECT_EQ(idsWhere([](const EventDefinition& d) { return d.severity != 0 && d.severity != 1; }),
              (std::set<int>{9999}));
    EXPECT_EQ(getEventSeverity(9999), 11);

    // These 33 ids are what separates the 151 events of the catalogue from the 118 reportable
    // ones, so this set and both totals have to change together.
    const std::set<int> ignored{103,  108,  201,  301,  304,  305,  306,  307,  308,  401,  403,
                                405,  406,  407,  601,  702,  1302, 1303, 1403, 1408, 1009, 1109,
                                1209, 1309, 1409, 1509, 1609, 1011, 1111, 1211, 1311, 1411, 1611};
    EXPECT_EQ(idsWhere([](const EventDefinition& d) { return d.ignored; }), ignored);

    // Events that don't latch; the logger stores such an event as already resolved when it is
    // raised.
    const std::set<int> momentary{107,  157,  167,  203,  253,  263,  273,  283,  304,  305,  306,  308,  310,  311,
                                  404,  405,  406,  408,  410,  411,  412,  702,  707,  1205, 1305, 1007, 1107, 1008,
                                  1108, 1208, 1308, 1408, 1508, 1608, 1009, 1109, 1209, 1309, 1409, 1509, 1609, 1010,
                                  1110, 1210, 1310, 1410, 1510, 1610, 1011, 1111, 1211, 1311, 1411, 1511, 1611, 9999};
    EXPECT_EQ(idsWhere([](const EventDefinition& d) { return !d.latching; }), momentary);
}

TEST(EventCatalogueTest, IdsOutsideTheCatalogueReadAsTheUnknownEvent) {
    // The ids sit right at the edges: 100 is just below the first event, while 9998 and 10000
    // surround the last one.
    for (const int id : {0, -1, 100, 9998, 10000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(findEventDefinition(id).id, 9999);
        EXPECT_EQ(getEventSeverity(id), 11);
        EXPECT_FALSE(isLatchingEvent(id));
        EXPECT_FALSE(isIgnoredEvent(id));
        EXPECT_EQ(getEventTitle(id), "Unknown Event");
        EXPECT_EQ(getEventDescription(id), "An unknown event has occurred");
        EXPECT_EQ(toReportableEventId(id), 9999);
    }
}

TEST(EventCatalogueTest, ReportableIdsAreTheNotIgnoredOnesAscending) {
    const auto ids = getReportableEventIds();
    ASSERT_EQ(ids.size(), 118u);
    // The ids come in ascending order, so the first and the last are the smallest and the largest.
    // The unknown event is itself reportable.
    EXPECT_EQ(*ids.begin(), 101);
    EXPECT_EQ(*ids.rbegin(), 9999);
    for (const int id : ids) EXPECT_FALSE(isIgnoredEvent(id)) << id;

    // An ignored event such as 103 and an id that doesn't exist such as 4242 are both reported as
    // 9999. Other ids stay as they are.
    const struct {
        int id;
        int reportable;
    } cases[] = {{103, 9999}, {301, 9999}, {1009, 9999}, {4242, 9999}, {9999, 9999},
                 {104, 104},  {105, 105},  {2005, 2005}, {1601, 1601}, {311, 311}};
    for (const auto& c : cases) EXPECT_EQ(toReportableEventId(c.id), c.reportable) << c.id;
}

TEST(EventCatalogueTest, StoredSeveritiesOutsideTheKnownSetReadAsEleven) {
    // The severities 10, 12 and 13 are kept although no event of the catalogue has them, so a
    // stored row may carry a severity that its definition doesn't.
    for (const int kept : {0, 1, 10, 12, 13}) EXPECT_EQ(toEventSeverity(kept), kept);
    for (const int other : {2, 9, 11, 14, -1, 99}) EXPECT_EQ(toEventSeverity(other), 11) << other;
}

TEST(EventCatalogueTest, TextsShownToTheOperator) {
    const struct {
        int id;
        const char* title;
        // A std::string and not a plain pointer like the title, so that a case can append the
        // common ending.
        std::string description;
    } cases[] = {
        {202, "GNSS - Link Lost",
         "GNSS data is not being received. If the problem persists check: settings and connections, GNSS antenna and "
         "above deck connections, interference sources, contact the Halvorn Helpdesk."},
        {110, "Correction Link - No Corrections for Kasto - Timed Out",
         "The LBAND (correction) satellite link is operational and is being tracked but there is no correction data "
         "present upon the link for Kasto. If the problem persists then contact the Halvorn helpdesk."},
        {1302, "Third Party - Small Number of Satellites Used",
         "Third Party solution is using less than 7 satellites." + tail},
        {1204, "Tolvaret - Stations Out of Range",
         "There are not enough stations in range to calculate the Tolvaret solution"},
        {1511, "Uncorrected - Multiple Satellites Dropped Signal Strength",
         "Uncorrected solution has 3 or more satellites experiencing a drop in signal strength." + tail},
        {288, "GNSS - Galileo E5B Disabled",
         "GNSS data is not being received from the Galileo E5B signal because the E5B tracking functionality on the "
         "device is currently disabled. Please enable Galileo E5B to resume receiving GNSS data on this frequency."},
        {265, "GNSS - GLONASS Disabled",
         "GNSS data is not being received from the GLONASS constellation because the GLONASS functionality on the "
         "device is currently disabled. Please enable GLONASS to resume receiving GNSS data."},
        {2005, "Jamming Detected - L2",
         "L2 Jamming has been detected by the receiver. If the problem persists, please contact HALVORN support."},
        {105, "Correction Link - No Corrections - Not Enabled",
         "The LBAND (correction) satellite link is not enabled, so no corrections are being received. If the problem "
         "persists then check the correction settings, or contact the Halvorn helpdesk."},
        {801, "KR760 - Receiver Temperature Warning",
         "The KR760 receiver temperature is above the desired limit. If the problem persists, please contact HALVORN "
         "support."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(getEventTitle(c.id), c.title);
        EXPECT_EQ(getEventDescription(c.id), c.description);
    }
}

TEST(EventCatalogueTest, OnlyTheSatelliteCountAndGeometryFamiliesBreakLines) {
    for (const auto& definition : eventDefinitions()) {
        SCOPED_TRACE(definition.id);
        // The last two digits give the condition within a solution's thousand: 1302 gives 2 and
        // belongs to the family. 202 gives 2 as well, but lies outside 1001 to 1999 and so must
        // not break lines.
        const int condition = definition.id % 100;
        const bool family = definition.id > 1000 && definition.id < 2000 &&
                            (condition == 2 || condition == 3 || condition == 10 || condition == 11);
        EXPECT_EQ(countOf(definition.description, "\r\n"), family ? 4u : 0u);
        EXPECT_EQ(definition.description.ends_with(tail), family);
        // Equal counts mean that no line feed stands without a carriage return before it.
        EXPECT_EQ(countOf(definition.description, "\n"), countOf(definition.description, "\r\n"));
        EXPECT_EQ(countOf(definition.title, "\n") + countOf(definition.title, "\r"), 0u);
        EXPECT_FALSE(definition.title.empty());
        EXPECT_FALSE(definition.description.empty());
    }
}

TEST(EventCatalogueTest, SolutionFamiliesNameTheirSolutionInTitleAndDescription) {
    // The second digit of the id names the solution.
    const std::string solutions[] = {"Vrel", "Kasto", "Tolvaret", "Third Party", "SBAS", "Uncorrected", "RTK"};
    for (const auto& definition : eventDefinitions()) {
        // Only the ids from 1000 to 1999 are grouped by solution; the others have titles of their
        // own kind.
        if (definition.id < 1000 || definition.id >= 2000) continue;
        SCOPED_TRACE(definition.id);
        // For 1302, dividing by 100 gives 13 and the remainder by 10 is 3, "Third Party". The list
        // has seven names, for 10xx to 16xx, so a family from 17xx on needs a name here first.
        const auto& name = solutions[definition.id / 100 % 10];
        EXPECT_TRUE(definition.title.starts_with(name + " - "));
        EXPECT_NE(definition.description.find(name + " solution"), std::string_view::npos);
    }
}

}  // namespace EventCatalogueTestFile

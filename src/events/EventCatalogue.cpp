/*
 * Holds the fixed table of 151 numbered events and answers questions about it by id. Single
 * lookups go through findEventDefinition(), which searches the table and falls back on the entry
 * for unknownEventId, so the getters accept any number. A second path uses a set of the ids whose
 * entry is not marked ignored, which serves both the list handed to callers and the mapping of ids
 * to reportable ones. That set is built on first use and the table is constant, so the functions
 * can be called in any order. The array size must be raised with each added entry.
 */
#include "events/EventCatalogue.h"

#include <algorithm>
#include <array>

namespace Halvorn::Events {
namespace {

// The order is that of the catalogue as published to the operators; lookups do not depend on it.
constexpr std::array<EventDefinition, 151> definitions{{
    {101, 0, true, false, "Correction Link - No Corrections - Link Lost",
     "The connection between this software and the LBAND card has been lost which has resulted in a loss of "
     "corrections. If this problem persists check settings and cabling."},
    {103, 0, true, true, "Correction Link - No Corrections - No Data",
     "The LBAND (correction) satellite link is being tracked but no data is being received upon the link. If the "
     "problem persists then check settings and cabling, or contact the Halvorn helpdesk."},
    {104, 0, true, false, "Correction Link - No Corrections - Timed Out",
     "The LBAND (correction) satellite link is operational and is being tracked but there is no correction data "
     "present upon the link. If the problem persists then contact the Halvorn helpdesk."},
    {105, 0, true, false, "Correction Link - No Corrections - Not Enabled",
     "The LBAND (correction) satellite link is not enabled, so no corrections are being received. If the problem "
     "persists then check the correction settings, or contact the Halvorn helpdesk."},
    {108, 1, true, true, "Correction Link - Old Corrections Received",
     "The corrections received over the correction link are older than expected, which may degrade the corrected "
     "solutions. If the problem persists then contact the Halvorn helpdesk."},
    {109, 0, true, false, "Correction Link - No Corrections for Vrel - Timed Out",
     "The LBAND (correction) satellite link is operational and is being tracked but there is no correction data "
     "present upon the link for Vrel. If the problem persists then contact the Halvorn helpdesk."},
    {110, 0, true, false, "Correction Link - No Corrections for Kasto - Timed Out",
     "The LBAND (correction) satellite link is operational and is being tracked but there is no correction data "
     "present upon the link for Kasto. If the problem persists then contact the Halvorn helpdesk."},
    {111, 0, true, false, "Correction Link - No Corrections for Tolvaret - Timed Out",
     "The LBAND (correction) satellite link is operational and is being tracked but there is no correction data "
     "present upon the link for Tolvaret. If the problem persists then contact the Halvorn helpdesk."},
    {102, 0, true, false, "No Corrections - Sync Lost",
     "The unit can not get a signal from the L-band satellite(s). If this problem persists then: Change beams, check "
     "for antenna obstructions, check for antenna cabling problems such as water in the connector above deck."},
    {152, 0, true, false, "No Corrections - Primary Sync Lost",
     "The primary antenna can not get a signal from the L-band satellite(s). If this problem persists then: Change "
     "beams, check for antenna obstructions, check for antenna cabling problems such as water in the connector above "
     "deck."},
    {162, 0, true, false, "No Corrections - Secondary Sync Lost",
     "The secondary antenna can not get a signal from the L-band satellite(s). If this problem persists then: Change "
     "beams, check for antenna obstructions, check for antenna cabling problems such as water in the connector above "
     "deck."},
    {106, 0, true, false, "Correction Link - Low Signal Strength",
     "The unit is receiving the L-band correction signal at low strength, which may interrupt the corrections. If this "
     "problem persists check for antenna obstructions and antenna cabling problems, or contact the Halvorn helpdesk."},
    {156, 0, true, false, "LBAND Correction Link - Low Signal Strength",
     "The LBAND antenna is receiving the L-band correction signal at low strength, which may interrupt the "
     "corrections. If this problem persists check for antenna obstructions and antenna cabling problems, or contact "
     "the Halvorn helpdesk."},
    {166, 0, true, false, "GNSS1 Correction Link - Low Signal Strength",
     "The GNSS1 antenna is receiving the L-band correction signal at low strength, which may interrupt the "
     "corrections. If this problem persists check for antenna obstructions and antenna cabling problems, or contact "
     "the Halvorn helpdesk."},
    {107, 1, false, false, "Correction Link - Beam Changed",
     "The unit's correction beam(s) have been changed, this may temporarily cause increased correction latencies"},
    {157, 1, false, false, "LBAND Correction Link - Beam Changed",
     "The correction beam(s) of the LBAND antenna have been changed, this may temporarily cause increased correction "
     "latencies"},
    {167, 1, false, false, "GNSS1 Correction Link - Beam Changed",
     "The correction beam(s) of the GNSS1 antenna have been changed, this may temporarily cause increased correction "
     "latencies"},
    {201, 0, true, true, "GNSS - Invalid Measurements",
     "The GNSS measurements being received are not valid. If the problem persists check: settings and connections, "
     "GNSS antenna and above deck connections, contact the Halvorn Helpdesk."},
    {202, 0, true, false, "GNSS - Link Lost",
     "GNSS data is not being received. If the problem persists check: settings and connections, GNSS antenna and above "
     "deck connections, interference sources, contact the Halvorn Helpdesk."},
    {203, 0, false, false, "GNSS - Constellation Lost",
     "GNSS data is not being received from one or more constellations. If the problem persists check: settings and "
     "connections, interference sources, contact the Halvorn Helpdesk."},
    {204, 0, true, false, "GNSS - Low Signal Strength",
     "The GNSS signals are being received at low strength. If the problem persists check: GNSS antenna and above deck "
     "connections, obstructions, interference sources, contact the Halvorn Helpdesk."},
    {205, 1, true, false, "Spoofing Calibrating",
     "Spoofing detection is calibrating. Do not reset the receiver until calibration is complete."},
    {206, 0, true, false, "Spoofing Detected",
     "Spoofing has been detected. If the problem persists, archive your receiver data and contact the HALVORN "
     "Helpdesk."},
    {253, 0, false, false, "GNSS - GPS Lost",
     "GNSS data is not being received from the GPS constellation. If the problem persists check: settings and "
     "connections, interference sources, contact the Halvorn Helpdesk."},
    {255, 0, true, false, "GNSS - GPS Disabled",
     "GNSS data is not being received from the GPS constellation because the GPS functionality on the device is "
     "currently disabled. Please enable GPS to resume receiving GNSS data."},
    {258, 0, true, false, "GNSS - GPS L5 Disabled",
     "GNSS data is not being received from the GPS L5 signal because the L5 tracking functionality on the device is "
     "currently disabled. Please enable GPS L5 to resume receiving GNSS data on this frequency."},
    {263, 0, false, false, "GNSS - GLONASS Lost",
     "GNSS data is not being received from the GLONASS constellation. If the problem persists check: settings and "
     "connections, interference sources, contact the Halvorn Helpdesk."},
    {265, 0, true, false, "GNSS - GLONASS Disabled",
     "GNSS data is not being received from the GLONASS constellation because the GLONASS functionality on the device "
     "is currently disabled. Please enable GLONASS to resume receiving GNSS data."},
    {267, 0, true, false, "GNSS - GLONASS L2 Disabled",
     "GNSS data is not being received from the GLONASS L2 signal because the L2 tracking functionality on the device "
     "is currently disabled. Please enable GLONASS L2 to resume receiving GNSS data on this frequency."},
    {268, 0, true, false, "GNSS - GLONASS L3 Disabled",
     "GNSS data is not being received from the GLONASS L3 signal because the L3 tracking functionality on the device "
     "is currently disabled. Please enable GLONASS L3 to resume receiving GNSS data on this frequency."},
    {273, 0, false, false, "GNSS - BeiDou Lost",
     "GNSS data is not being received from the BeiDou constellation. If the problem persists check: settings and "
     "connections, interference sources, contact the Halvorn Helpdesk."},
    {275, 0, true, false, "GNSS - BeiDou Disabled",
     "GNSS data is not being received from the BeiDou constellation because the BeiDou functionality on the device is "
     "currently disabled. Please enable BeiDou to resume receiving GNSS data."},
    {277, 0, true, false, "GNSS - BeiDou B2A Disabled",
     "GNSS data is not being received from the BeiDou B2A signal because the B2A tracking functionality on the device "
     "is currently disabled. Please enable BeiDou B2A to resume receiving GNSS data on this frequency."},
    {278, 0, true, false, "GNSS - BeiDou B2B Disabled",
     "GNSS data is not being received from the BeiDou B2B signal because the B2B tracking functionality on the device "
     "is currently disabled. Please enable BeiDou B2B to resume receiving GNSS data on this frequency."},
    {279, 0, true, false, "GNSS - BeiDou B3 Disabled",
     "GNSS data is not being received from the BeiDou B3 signal because the B3 tracking functionality on the device is "
     "currently disabled. Please enable BeiDou B3 to resume receiving GNSS data on this frequency."},
    {283, 0, false, false, "GNSS - Galileo Lost",
     "GNSS data is not being received from the Galileo constellation. If the problem persists check: settings and "
     "connections, interference sources, contact the Halvorn Helpdesk."},
    {285, 0, true, false, "GNSS - Galileo Disabled",
     "GNSS data is not being received from the Galileo constellation because the Galileo functionality on the device "
     "is currently disabled. Please enable Galileo to resume receiving GNSS data."},
    {287, 0, true, false, "GNSS - Galileo E5A Disabled",
     "GNSS data is not being received from the Galileo E5A signal because the E5A tracking functionality on the device "
     "is currently disabled. Please enable Galileo E5A to resume receiving GNSS data on this frequency."},
    {288, 0, true, false, "GNSS - Galileo E5B Disabled",
     "GNSS data is not being received from the Galileo E5B signal because the E5B tracking functionality on the device "
     "is currently disabled. Please enable Galileo E5B to resume receiving GNSS data on this frequency."},
    {289, 0, true, false, "GNSS - Galileo E6 Disabled",
     "GNSS data is not being received from the Galileo E6 signal because the E6 tracking functionality on the device "
     "is currently disabled. Please enable Galileo E6 to resume receiving GNSS data on this frequency."},
    {292, 0, true, false, "Scintillation Detection",
     "Scintillation has been detected. GNSS performance may be affected."},
    {301, 0, true, true, "Backup Calculation - No Position Being Output",
     "The backup calculation is not outputting a position. If the problem persists check the configuration and contact "
     "the Halvorn Helpdesk."},
    {302, 0, true, false, "Backup Calculation - Small Number of Satellites Available",
     "Backup calculation has less than 7 used SVs. If the problem persists, check for: obstructions, interference, "
     "scintillation."},
    {303, 0, true, false, "Backup Calculation - High DOP",
     "Backup calculation has high DOP due to poor satellite geometry. If the problem persists, check for: "
     "obstructions, interference, scintillation."},
    {304, 0, false, true, "Backup Calculation - Multiple Satellites Lost",
     "Backup calculation has lost 3 or more satellites. If the problem persists, check for: obstructions, "
     "interference, scintillation."},
    {305, 0, false, true, "Backup Calculation - Multiple Satellites Dropped Signal Strength",
     "Backup calculation has 3 or more satellites experiencing a drop in signal strength. If the problem persists, "
     "check for: obstructions, interference, scintillation."},
    {306, 0, false, true, "Backup Calculation - Position Jumped",
     "An unexpectedly large position jump has occurred in the backup calculation. If the problem persists, contact the "
     "Halvorn Helpdesk."},
    {307, 0, true, true, "Backup Calculation - Solution Diverged",
     "The backup calculation solution has diverged. If the problem persists, contact the Halvorn Helpdesk."},
    {308, 0, false, true, "Backup Calculation - Correction Link Change",
     "The correction link used by the backup calculation has changed."},
    {309, 0, true, false, "Backup Calculation - Stations Out of Range",
     "There are not enough stations in range for the backup calculation. If the problem persists check the correction "
     "settings and contact the Halvorn Helpdesk."},
    {310, 0, false, false, "Backup Calculation - Station Lost",
     "Backup calculation has lost one or more stations. If the problem persists check the correction link and contact "
     "the Halvorn Helpdesk."},
    {311, 0, false, false, "Configuration Changed", "The configuration has been changed."},
    {401, 0, true, true, "Active Calculation - No Position Being Output",
     "The active calculation is not outputting a position. If the problem persists check the configuration and contact "
     "the Halvorn Helpdesk."},
    {402, 0, true, false, "Active Calculation - Small Number of Satellites Available",
     "Active calculation has less than 7 used SVs. If the problem persists, check for: obstructions, interference, "
     "scintillation."},
    {403, 0, true, true, "Active Calculation - High DOP",
     "Active calculation has high DOP due to poor satellite geometry. If the problem persists, check for: "
     "obstructions, interference, scintillation."},
    {404, 0, false, false, "Active Calculation - Multiple Satellites Lost",
     "Active calculation has lost 3 or more satellites. If the problem persists, check for: obstructions, "
     "interference, scintillation."},
    {405, 0, false, true, "Active Calculation - Multiple Satellites Dropped Signal Strength",
     "Active calculation has 3 or more satellites experiencing a drop in signal strength. If the problem persists, "
     "check for: obstructions, interference, scintillation."},
    {406, 0, false, true, "Active Calculation - Position Jumped",
     "An unexpectedly large position jump has occurred in the active calculation. If the problem persists, contact the "
     "Halvorn Helpdesk."},
    {407, 0, true, true, "Active Calculation - Solution Diverged",
     "The active calculation solution has diverged. If the problem persists, contact the Halvorn Helpdesk."},
    {408, 0, false, false, "Active Calculation - Correction Link Change",
     "The correction link used by the active calculation has changed."},
    {409, 0, true, false, "Active Calculation - Stations Out of Range",
     "There are not enough stations in range for the active calculation. If the problem persists check the correction "
     "settings and contact the Halvorn Helpdesk."},
    {410, 0, false, false, "Active Calculation - Station Lost",
     "Active calculation has lost one or more stations. If the problem persists check the correction link and contact "
     "the Halvorn Helpdesk."},
    {411, 0, false, false, "Active Calculation - Calculation Changed",
     "The active calculation has been changed to another solution."},
    {412, 0, false, false, "Active Calculation - Constellation Lost",
     "Active calculation has lost data from one or more constellations. If the problem persists check: settings and "
     "connections, interference sources, contact the Halvorn Helpdesk."},
    {501, 1, true, false, "Heading - No Data Received",
     "A heading input has been configured but no data has been received after 30 seconds. If the problem persists "
     "check connections and configuration."},
    {502, 0, true, false, "Heading - Invalid Data",
     "The heading input is providing data that is not valid. If the problem persists check connections and "
     "configuration, or contact the Halvorn Helpdesk."},
    {503, 0, true, false, "Heading - Data Lost",
     "A heading input that was providing data has been silent for 30 seconds. If the problem persists check "
     "connections."},
    {504, 0, true, false, "Heading - Link Lost",
     "The connection to the heading input has been lost. If the problem persists check connections and configuration, "
     "or contact the Halvorn Helpdesk."},
    {601, 0, true, true, "INS - No Data Received",
     "The INS input has been configured but no data has been received after 10 seconds. If the problem persists check "
     "connections and configuration."},
    {602, 0, true, false, "INS - Data Lost",
     "The INS input that was providing data has been silent for 5 seconds. If the problem persists check connections."},
    {603, 0, true, false, "INS - Aiding Lost",
     "The INS is no longer being aided by the GNSS solution. If the problem persists check connections and "
     "configuration, or contact the Halvorn Helpdesk."},
    {701, 0, true, false, "Tides - Position Not Converged",
     "No converged position is being received by the Tides Module. If this problem persists check the position "
     "solution."},
    {702, 0, false, true, "Tides - Gap Detected",
     "For 60 seconds no converged position was received by the Tides Module and the hold off period of 15 minutes has "
     "been reset. Restart the calculation if this problem persists."},
    {703, 0, true, false, "Tides - Hold Off Period Active",
     "The hold off period of 15 minutes for the Tides Module is active."},
    {704, 0, true, false, "Tides - Height SD Too High",
     "The standard deviation of the heights received by the Tides Module is too high. If this problem persists check "
     "the position solution."},
    {705, 0, true, false, "Tides - Sample Count Too Low",
     "Too few height samples have been received by the Tides Module. If this problem persists check the position "
     "solution."},
    {706, 0, true, false, "Tides - Not Enough Input for Doodson Filter",
     "The 39 hours of height information required for the MSS Tides calculation are not available yet."},
    {707, 0, false, false, "Tides - User Reset",
     "The user has requested a reset of the Tides Module. Please note that the Tides Module requires 39 hours of "
     "height information before MSS Tides can be calculated."},
    {708, 0, true, false, "Tides - Configuration Missing",
     "The Tides Module has no configuration. If this problem persists check the tides configuration."},
    {801, 0, true, false, "KR760 - Receiver Temperature Warning",
     "The KR760 receiver temperature is above the desired limit. If the problem persists, please contact HALVORN "
     "support."},
    {802, 0, true, false, "KR760 - Receiver CPU Overload",
     "The KR760 receiver CPU is overloaded. If the problem persists, please contact HALVORN support."},
    {803, 0, true, false, "KR760 - Receiver COM Port Overrun",
     "The KR760 receiver has reported a COM port buffer overrun. If the problem persists, please contact HALVORN "
     "support."},
    {804, 0, true, false, "KR760 - Receiver Link Overrun",
     "The KR760 receiver has reported a link buffer overrun. If the problem persists, please contact HALVORN support."},
    {805, 0, true, false, "KR760 - Receiver Input Overrun",
     "The KR760 receiver has reported an input buffer overrun. If the problem persists, please contact HALVORN "
     "support."},
    {806, 0, true, false, "KR760 - Receiver Antenna Gain Out of Range",
     "The KR760 receiver antenna gain is out of range. If the problem persists, check the antenna and its cabling, or "
     "please contact HALVORN support."},
    {807, 0, true, false, "KR760 - Receiver Interference",
     "The KR760 receiver has detected interference. If the problem persists, check the antenna location for "
     "interference sources, or please contact HALVORN support."},
    {808, 0, true, false, "KR760 - Receiver Almanac Unknown",
     "The KR760 receiver almanac is unknown. If the problem persists, please contact HALVORN support."},
    {809, 0, true, false, "KR760 - Receiver Resource Warning",
     "The KR760 receiver has reported a resource warning. If the problem persists, please contact HALVORN support."},
    {1001, 0, true, false, "Vrel - Position Unavailable", "Vrel solution is unable to compute a position."},
    {1101, 0, true, false, "Kasto - Position Unavailable", "Kasto solution is unable to compute a position."},
    {1201, 0, true, false, "Tolvaret - Position Unavailable", "Tolvaret solution is unable to compute a position."},
    {1301, 0, true, false, "Third Party - Position Unavailable",
     "Third Party solution is unable to compute a position."},
    {1401, 0, true, false, "SBAS - Position Unavailable", "SBAS solution is unable to compute a position."},
    {1501, 0, true, false, "Uncorrected - Position Unavailable",
     "Uncorrected solution is unable to compute a position."},
    {1601, 0, true, false, "RTK - Position Unavailable", "RTK solution is unable to compute a position."},
    {1002, 0, true, false, "Vrel - Small Number of Satellites Used",
     "Vrel solution is using less than 7 satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1102, 0, true, false, "Kasto - Small Number of Satellites Used",
     "Kasto solution is using less than 7 satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1202, 0, true, false, "Tolvaret - Small Number of Satellites Used",
     "Tolvaret solution is using less than 7 satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1302, 0, true, true, "Third Party - Small Number of Satellites Used",
     "Third Party solution is using less than 7 satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1402, 0, true, false, "SBAS - Small Number of Satellites Used",
     "SBAS solution is using less than 7 satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1502, 0, true, false, "Uncorrected - Small Number of Satellites Used",
     "Uncorrected solution is using less than 7 satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1602, 0, true, false, "RTK - Small Number of Satellites Used",
     "RTK solution is using less than 7 satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1003, 0, true, false, "Vrel - High DOP",
     "Vrel solution has high DOP due to poor satellite geometry.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1103, 0, true, false, "Kasto - High DOP",
     "Kasto solution has high DOP due to poor satellite geometry.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1203, 0, true, false, "Tolvaret - High DOP",
     "Tolvaret solution has high DOP due to poor satellite geometry.\r\nIf the problem persists, the issue may be "
     "caused by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1303, 0, true, true, "Third Party - High DOP",
     "Third Party solution has high DOP due to poor satellite geometry.\r\nIf the problem persists, the issue may be "
     "caused by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1403, 0, true, true, "SBAS - High DOP",
     "SBAS solution has high DOP due to poor satellite geometry.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1503, 0, true, false, "Uncorrected - High DOP",
     "Uncorrected solution has high DOP due to poor satellite geometry.\r\nIf the problem persists, the issue may be "
     "caused by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1603, 0, true, false, "RTK - High DOP",
     "RTK solution has high DOP due to poor satellite geometry.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1204, 0, true, false, "Tolvaret - Stations Out of Range",
     "There are not enough stations in range to calculate the Tolvaret solution"},
    {1304, 0, true, false, "Third Party - Stations Out of Range",
     "There are not enough stations in range to calculate the Third Party solution"},
    {1205, 0, false, false, "Tolvaret - Station Lost", "Tolvaret solution has lost one or more stations."},
    {1305, 0, false, false, "Third Party - Station Lost", "Third Party solution has lost one or more stations."},
    {1006, 0, true, false, "Vrel - Converging", "Vrel solution is converging."},
    {1106, 0, true, false, "Kasto - Converging", "Kasto solution is converging."},
    {1007, 0, false, false, "Vrel - Correction Source Changed",
     "Vrel solution is now using a new source for correction data."},
    {1107, 0, false, false, "Kasto - Correction Source Changed",
     "Kasto solution is now using a new source for correction data."},
    {1008, 0, false, false, "Vrel - Constellation Lost",
     "Vrel solution has lost data from one or more constellations."},
    {1108, 0, false, false, "Kasto - Constellation Lost",
     "Kasto solution has lost data from one or more constellations."},
    {1208, 0, false, false, "Tolvaret - Constellation Lost",
     "Tolvaret solution has lost data from one or more constellations."},
    {1308, 0, false, false, "Third Party - Constellation Lost",
     "Third Party solution has lost data from one or more constellations."},
    {1408, 0, false, true, "SBAS - Constellation Lost", "SBAS solution has lost data from one or more constellations."},
    {1508, 0, false, false, "Uncorrected - Constellation Lost",
     "Uncorrected solution has lost data from one or more constellations."},
    {1608, 0, false, false, "RTK - Constellation Lost", "RTK solution has lost data from one or more constellations."},
    {1009, 0, false, true, "Vrel - Position Jumped",
     "An unexpectedly large position jump has occurred in the Vrel solution."},
    {1109, 0, false, true, "Kasto - Position Jumped",
     "An unexpectedly large position jump has occurred in the Kasto solution."},
    {1209, 0, false, true, "Tolvaret - Position Jumped",
     "An unexpectedly large position jump has occurred in the Tolvaret solution."},
    {1309, 0, false, true, "Third Party - Position Jumped",
     "An unexpectedly large position jump has occurred in the Third Party solution."},
    {1409, 0, false, true, "SBAS - Position Jumped",
     "An unexpectedly large position jump has occurred in the SBAS solution."},
    {1509, 0, false, true, "Uncorrected - Position Jumped",
     "An unexpectedly large position jump has occurred in the Uncorrected solution."},
    {1609, 0, false, true, "RTK - Position Jumped",
     "An unexpectedly large position jump has occurred in the RTK solution."},
    {1010, 0, false, false, "Vrel - Multiple Satellites Lost",
     "Vrel solution has lost 3 or more satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1110, 0, false, false, "Kasto - Multiple Satellites Lost",
     "Kasto solution has lost 3 or more satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1210, 0, false, false, "Tolvaret - Multiple Satellites Lost",
     "Tolvaret solution has lost 3 or more satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1310, 0, false, false, "Third Party - Multiple Satellites Lost",
     "Third Party solution has lost 3 or more satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1410, 0, false, false, "SBAS - Multiple Satellites Lost",
     "SBAS solution has lost 3 or more satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1510, 0, false, false, "Uncorrected - Multiple Satellites Lost",
     "Uncorrected solution has lost 3 or more satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1610, 0, false, false, "RTK - Multiple Satellites Lost",
     "RTK solution has lost 3 or more satellites.\r\nIf the problem persists, the issue may be caused "
     "by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1011, 0, false, true, "Vrel - Multiple Satellites Dropped Signal Strength",
     "Vrel solution has 3 or more satellites experiencing a drop in signal strength.\r\nIf the problem persists, the "
     "issue may be caused by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1111, 0, false, true, "Kasto - Multiple Satellites Dropped Signal Strength",
     "Kasto solution has 3 or more satellites experiencing a drop in signal strength.\r\nIf the problem persists, the "
     "issue may be caused by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1211, 0, false, true, "Tolvaret - Multiple Satellites Dropped Signal Strength",
     "Tolvaret solution has 3 or more satellites experiencing a drop in signal strength.\r\nIf the problem persists, "
     "the issue may be caused by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1311, 0, false, true, "Third Party - Multiple Satellites Dropped Signal Strength",
     "Third Party solution has 3 or more satellites experiencing a drop in signal strength.\r\nIf the problem "
     "persists, the issue may be caused by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1411, 0, false, true, "SBAS - Multiple Satellites Dropped Signal Strength",
     "SBAS solution has 3 or more satellites experiencing a drop in signal strength.\r\nIf the problem persists, the "
     "issue may be caused by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1511, 0, false, false, "Uncorrected - Multiple Satellites Dropped Signal Strength",
     "Uncorrected solution has 3 or more satellites experiencing a drop in signal strength.\r\nIf the problem "
     "persists, the issue may be caused by\r\nObstructions\r\nInterference\r\nScintillation"},
    {1611, 0, false, true, "RTK - Multiple Satellites Dropped Signal Strength",
     "RTK solution has 3 or more satellites experiencing a drop in signal strength.\r\nIf the problem persists, the "
     "issue may be caused by\r\nObstructions\r\nInterference\r\nScintillation"},
    {2001, 0, true, false, "Receiver Interference - L1",
     "L1 Interference has been detected by the receiver. Check antenna location for interference sources. If the "
     "problem persists, please contact HALVORN support."},
    {2002, 0, true, false, "Receiver Interference - L2",
     "L2 Interference has been detected by the receiver. Check antenna location for interference sources. If the "
     "problem persists, please contact HALVORN support."},
    {2003, 0, true, false, "Receiver Interference - L5",
     "L5 Interference has been detected by the receiver. Check antenna location for interference sources. If the "
     "problem persists, please contact HALVORN support."},
    {2004, 0, true, false, "Jamming Detected - L1",
     "L1 Jamming has been detected by the receiver. If the problem persists, please contact HALVORN support."},
    {2005, 0, true, false, "Jamming Detected - L2",
     "L2 Jamming has been detected by the receiver. If the problem persists, please contact HALVORN support."},
    {9999, 11, false, false, "Unknown Event", "An unknown event has occurred"},
}};

// Gives the ids whose entry is not marked ignored, as a reference to one shared set, so that a
// membership test costs no copy. Entry 311 has both of its flags false and is in the set; entry
// 103 has both true and is not. The "Unknown Event" entry 9999 also has both flags false, so it
// counts as a reportable id like the others and appears in lists made from this set.
const std::set<std::int32_t>& reportableEventIds() {
    // Filled by the first call and kept until the program ends. The language runs this initialiser
    // once even if several threads make the first call together; the others wait until it is done.
    // The set is const afterwards, so threads can read it at the same time without a lock.
    static const std::set<std::int32_t> ids = [] {
        // A std::set sorts its ids and drops repeated ones, which is why the table may stand in
        // any order. Entry 1205 comes before 1007 in the table, yet 1007 comes first when the set
        // is walked. eventListRows() depends on this for its ascending list, so an unordered
        // container or a plain vector would change the order that clients see.
        std::set<std::int32_t> result;
        // One pass over the whole table. There is no second list of reportable ids to maintain:
        // setting or clearing the ignored flag of an entry is enough to take the event out of the
        // set or bring it in.
        for (const auto& definition : definitions) {
            // Only the ignored flag counts here. Severity plays no part: 107 with severity 1 is
            // taken in just as 311 with severity 0 is. If an id stood twice in the table, one
            // entry not marked ignored would be enough to make the id reportable, while lookUp()
            // would still read the first of the two, so the answers could disagree.
            if (!definition.ignored) result.insert(definition.id);
        }
        // The finished set becomes the static one above. Filling a local set first lets the static
        // one be const.
        return result;
    }();
    // The reference stays valid after the return because the set is static. The functions below
    // read it in place, and getReportableEventIds() copies it for callers elsewhere.
    return ids;
}

// Returns the entry with this id, or null when the table has none, and leaves the choice of a
// fallback to findEventDefinition(), which needs to see that difference. The pointer leads into
// the constant table, so it stays valid for the whole run and must not be deleted. Zero and
// negative ids need no special case: no entry has such an id, so they end as null like any other
// unlisted number.
const EventDefinition* lookUp(std::int32_t id) {
    // The search is linear because the table is not sorted by id: 102 stands after 111, and 106
    // after 162. A binary search would miss entries unless the table were sorted first. The cost
    // is at most 151 comparisons. The search stops at the first match, so ids have to be unique;
    // the title, severity and flags of a second entry with the same id would not be reached
    // through the getters.
    const auto found = std::find_if(definitions.begin(), definitions.end(),
                                    [id](const EventDefinition& definition) { return definition.id == id; });
    // The end iterator means "not found" and must not be dereferenced, so it is tested before the
    // address is taken. The &* is needed because a std::array iterator is not a plain pointer in
    // every standard library.
    return found == definitions.end() ? nullptr : &*found;
}

}  // namespace

// A view of the table itself, in table order, with nothing copied or left out: ignored entries
// such as 103 and the "Unknown Event" entry 9999 are part of it. A caller that wants reportable
// events in ascending order uses getReportableEventIds() instead. The span stays valid for the
// whole run because the table has static storage, and its elements are const, so the catalogue
// cannot be edited through it.
std::span<const EventDefinition> eventDefinitions() { return definitions; }

// Gives the entry of the id or, for a number that is not in the table, the entry of
// unknownEventId. The getters below rest on this and so have no "not found" case. The entry
// returned can carry another id than the one asked for; a caller that must know whether its number
// was listed compares the two. For 107 the result is "Correction Link - Beam Changed", while 112
// has no entry and gets the fallback. The ignored flag is not looked at, so ignored events such as
// 103 are found with their own data.
const EventDefinition& findEventDefinition(std::int32_t id) {
    // The pointer exists only inside this test, so it is dereferenced only when an entry was
    // found.
    if (const auto* definition = lookUp(id)) return *definition;
    // The result is dereferenced without a null test, so the table must keep an entry whose id
    // equals unknownEventId. Whoever renumbers or removes that entry has to change the constant
    // with it; otherwise each lookup of an unlisted number would dereference null. The search
    // starts again from the beginning of the table, so an unlisted number costs two searches.
    return *lookUp(unknownEventId);
}

// Returns the severity as the table holds it, without passing it through toEventSeverity(). The
// table uses 0, 1 and 11, and that function would leave all three as they are. Event 101 gives 0,
// 107 gives 1 and 9999 gives 11. An unlisted id gives the severity of the fallback entry and no
// error, so the result does not show whether the id was known.
std::int32_t getEventSeverity(std::int32_t id) { return findEventDefinition(id).severity; }

// The view points at text that belongs to the constant table, so it can be kept for the whole run
// without a copy. The title does not contain the event number. For an unlisted id the text is that
// of the fallback entry, so a caller that wants the original number shown has to add it.
std::string_view getEventTitle(std::int32_t id) { return findEventDefinition(id).title; }

// A description can span several lines: that of 1002, for one, has CR LF between the possible
// causes. Code that writes it into a line-based format must escape these characters, or the text
// would end the record early. toMessageText() ends each message with the same two characters,
// which is why the difference matters to eventListRows(). As with the title, the view stays valid
// for the whole run.
std::string_view getEventDescription(std::int32_t id) { return findEventDefinition(id).description; }

// Tells whether the event belongs to the latching kind, whose repeated reports ActiveEvent
// collects until it clears. The flag is independent of the ignored flag: 301 has both set, so it
// is latching and ignored at once, while 311 has neither. An unlisted id takes the flag of the
// fallback entry.
bool isLatchingEvent(std::int32_t id) { return findEventDefinition(id).latching; }

// Reads the flag of the entry that was found, so an unlisted id gets the answer of the fallback
// entry and does not count as ignored merely because it is missing. False therefore does not prove
// that the event is in the catalogue. For a listed id the answer is the opposite of membership in
// the reportable set: 103 is ignored and absent from it, 311 is not ignored and present.
// Membership in that set checks both things at once.
bool isIgnoredEvent(std::int32_t id) { return findEventDefinition(id).ignored; }

// Returns a copy, so the caller may change or keep its set without touching the shared one. Each
// call copies all the ids, so for a single membership test toReportableEventId() is the cheaper
// way. eventListRows() can loop over the result directly, because a range-based for keeps the
// returned set alive until the loop ends.
std::set<std::int32_t> getReportableEventIds() { return reportableEventIds(); }

// Leaves a reportable id as it is and turns any other into unknownEventId. Two different cases end
// in that same result: a number without an entry, such as 112, and a listed event marked ignored,
// such as 103. An ignored event is thus not dropped here but comes back under the unknown number.
// The original id cannot be recovered from the result, so a caller that wants to skip ignored
// events must ask isIgnoredEvent() with the original id first. 311 stays 311, and 9999 stays 9999.
std::int32_t toReportableEventId(std::int32_t id) { return reportableEventIds().contains(id) ? id : unknownEventId; }

// Limits a severity number to the six values 0, 1, 10, 11, 12 and 13. Five of them pass by their
// labels, and everything else becomes 11, negative numbers included; 11 itself takes the default
// branch and so comes out unchanged. Applying the function twice gives the same result as once.
// The argument is a severity, not an event id. Both have the same integer type, so the compiler
// does not notice a mix-up: the id 101 would simply give 11. For an id, use getEventSeverity().
std::int32_t toEventSeverity(std::int32_t value) {
    // The accepted numbers do not form one range: 2 to 9 lie between accepted values and still
    // become 11, as does 14. Replacing the labels with a test against a lowest and a highest value
    // would let those through.
    switch (value) {
        // The labels fall through to one shared return. A further severity that has to pass
        // unchanged needs its own label here; without it the number is turned into 11 with no
        // error.
        case 0:
        case 1:
        case 10:
        case 12:
        case 13:
            // Returns the input itself, so the labels above are the only place where the accepted
            // numbers are written down.
            return value;
        default:
            // The "Unknown Event" entry 9999 has this same severity in the table, so an
            // unrecognised severity ends up on the same level as that event. Because 11 is also an
            // ordinary input, the caller cannot tell from the result whether 11 was passed in or
            // replaced another number; if that matters, it has to compare the result with what it
            // passed.
            return 11;
    }
}

}  // namespace Halvorn::Events

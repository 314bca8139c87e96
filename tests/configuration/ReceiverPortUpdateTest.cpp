// The "IO" and "IP" members of a receiver update on a running configuration: a scripted driver records what the
// update asks of the receiver; the Moxa PC bridges are real, between pseudo-terminals and loopback servers on
// 127.0.0.158-160.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "configuration/ReceiverPortParsers.h"
#include "configuration/RecordingReceiver.h"
#include "configuration/RunningConfiguration.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaTestSupport.h"
#include "input/MoxaTool.h"
#include "receivers/settings/KR3Settings.h"
#include "receivers/settings/KR760Settings.h"
#include "socketcomms/AddressText.h"
#include "socketcomms/ClientTestSupport.h"

namespace ReceiverPortUpdateTestFile {

namespace {

using namespace std::chrono_literals;
using Halvorn::String::JSON;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
namespace Cfg = Trelmar::Configuration;

// ---------------------------------------------------------------------------------------------------------------
// The scripted driver, with the port and network operations recorded

std::string usageText(const Cfg::PortUsage& usage) {
    // The digits are the enumerators' values, so renumbering an enumeration changes the expected
    // calls. In the lists below "in1" is an external RTCM input, "in2" RTCMv3, "in4" INS, "out2"
    // SORKEL and "out3" UKOOA.
    if (const auto* input = std::get_if<Cfg::InputUsage>(&usage)) {
        return "in" + std::to_string(static_cast<int>(input->type));
    }
    if (const auto* output = std::get_if<Cfg::OutputUsage>(&usage)) {
        return "out" + std::to_string(static_cast<int>(output->type));
    }
    return "none";
}

template <typename List, typename Describe>
std::string joined(const List& list, Describe&& describe) {
    std::string text;
    // The comma depends on the text so far being non-empty, so describe has to return something
    // for the first element. It also has to return a std::string, since the separator is a plain
    // character pointer.
    for (const auto& element : list) text += (text.empty() ? "" : ",") + describe(element);
    return text;
}

// The update's recording driver, with the port and network operations recorded too.
class PortRecordingReceiver : public ActivationTest::RecordingReceiver {
public:
    // The base is initialised before the member, so it gets a copy of the script pointer and the
    // member takes the parameter afterwards. Moving it into the base would leave the member null.
    PortRecordingReceiver(std::shared_ptr<ActivationTest::ReceiverScript> script,
                          std::shared_ptr<ActivationTest::UpdateScript> ports, std::string address)
        : RecordingReceiver(script, std::move(ports), std::move(address)), script(std::move(script)) {}

    void applySerialPorts(const std::vector<Cfg::SerialPortSettings>& list) override {
        // The full list is recorded with name, baud rate and usage, for example "COM1:9600:none".
        // A change of protocol, parity, stop bits or data bits does not show in the text.
        script->record("applySerialPorts " + joined(list, [](const Cfg::SerialPortSettings& port) {
                           return port.name + ":" + std::to_string(port.baudRate) + ":" + usageText(port.usage);
                       }));
    }
    void applyICOMPorts(const std::vector<Cfg::ICOMPortSettings>& list) override {
        // The transport is written as its number: -1 for a disabled port, 0 for TCP and 1 for UDP.
        // The endpoint is left out of the text.
        script->record("applyICOMPorts " + joined(list, [](const Cfg::ICOMPortSettings& port) {
                           return port.name + ":" + std::to_string(static_cast<int>(port.transport)) + ":" +
                                  std::to_string(port.port) + ":" + usageText(port.usage);
                       }));
    }
    void applyINSSettings(const Cfg::INSSettings& settings) override {
        // The model is written as its number too; an update with the model "None" appears as
        // "COM2:-1".
        script->record("applyINSSettings " + settings.port + ":" + std::to_string(static_cast<int>(settings.model)));
    }
    // Refuses what the receiver refuses: an address that is no IPv4 address. An accepted LAN becomes the
    // receiver's, as a real receiver reports it afterwards.
    void applyLANSettings(const std::vector<Cfg::LANSettings>& list) override {
        script->record("applyLANSettings " + joined(list, [](const Cfg::LANSettings& lan) {
                           return lan.name + ":" + lan.mode + ":" + lan.address + ":" + lan.dns;
                       }));
        // Only a list of one is judged and stored, and it goes into the KR3's settings. A KR760
        // list with both LAN1 and LAN2 is recorded and has no further effect.
        if (list.size() != 1) return;
        std::lock_guard lock(script->mutex);
        // Only a static address is checked. Under DHCP the address is empty and would fail the
        // check.
        if (list.front().mode == "Static" && !Halvorn::SocketComms::isIPv4Address(list.front().address)) {
            // The text waits in the script as a receiver's complaint, and the update returns it
            // among its errors. The stored LAN stays as it was.
            script->errors.emplace_back("Invalid IP address not sent to the receiver");
            return;
        }
        // The receiver keeps its own name for the LAN, whatever name the list carries.
        const std::string name = script->kr3.lan.name;
        script->kr3.lan = list.front();
        script->kr3.lan.name = name;
    }
    // The password is recorded in plain text, so that a test can see whether the stored one was
    // put in place of the asterisks.
    void applyWiFi(const Cfg::WiFiSettings& settings) override {
        script->record(std::string("applyWiFi ") + (settings.enabled ? "on " : "off ") + settings.accessPoint + " " +
                       settings.password);
    }
    void saveConfiguration() override { script->record("saveConfiguration"); }

private:
    // The same script as the fixture's, so the calls outlive a driver that the update destroys and
    // replaces.
    std::shared_ptr<ActivationTest::ReceiverScript> script;
};

// These line values equal those in insOutput, and all but the baud rate equal those in
// rtcmInput19200. An update with either therefore differs from the receiver only where the tests
// mean it to.
Cfg::SerialPortSettings serialPort(std::string name) {
    return {std::move(name), Cfg::SerialProtocol::RS232, 9600, 1, 8, "None", Cfg::NoUsage{}};
}

// The port number follows from the position: ICOM1 has 3001 and ICOM7 has 3007, which the expected
// calls spell out.
Cfg::ICOMPortSettings disabledICOMPort(int number) {
    return {"ICOM" + std::to_string(number), 3000 + number, Cfg::disabledICOMTransport, "", Cfg::NoUsage{}};
}

// Subnet mask, gateway and DNS server must stay equal to what staticIP writes by default.
// Otherwise an update with the same address would count as a change.
Cfg::LANSettings staticLAN(std::string name, std::string address) {
    return {std::move(name), "Static", std::move(address), "255.255.255.0", "127.0.0.1", "127.0.0.53"};
}

// A KR3 with its three serial ports, five disabled ICOM ports and a static address.
Cfg::KR3Settings kr3Ports(const std::string& address) {
    Cfg::KR3Settings settings;
    for (int i = 1; i <= 3; ++i) settings.serialPorts.push_back(serialPort("COM" + std::to_string(i)));
    for (int j = 1; j <= 5; ++j) settings.icomPorts.push_back(disabledICOMPort(j));
    settings.lan = staticLAN("LAN", address);
    return settings;
}

// A KR760 as the model reports its ports: COM5 with the secondary engine, P1-P7 on expansion models; seven
// disabled ICOM ports, LAN1 static and LAN2 on DHCP, Wi-Fi off.
Cfg::KR760Settings kr760Ports(const Cfg::ReceiverModel& model) {
    Cfg::KR760Settings settings;
    for (int i : {1, 2, 3, 4, 5, 6}) {
        // COM6 follows COM5 whether or not COM5 is there. Without expansion ports COM6 is
        // therefore the last entry, which a test below relies on when it removes it.
        if (i != 5 || model.secondaryPositioning) settings.serialPorts.push_back(serialPort("COM" + std::to_string(i)));
    }
    if (model.moxaInstalled) {
        for (int p = 1; p <= 7; ++p) settings.serialPorts.push_back(serialPort("P" + std::to_string(p)));
    }
    for (int j = 1; j <= 7; ++j) settings.icomPorts.push_back(disabledICOMPort(j));
    settings.lanPorts = {staticLAN("LAN1", "127.0.0.1"), {"LAN2", "DHCP", "", "", "", ""}};
    // The password is a recognisable text, so that its use in place of "********" shows in the
    // recorded call.
    settings.wifi = {false, "Harbour", "tide-table"};
    return settings;
}

// Runs updates against a configuration whose driver is scripted. A test fills the script with the
// model and ports the receiver reports, calls startReceiver, then update, and compares the
// returned errors, the recorded calls and the document. KR3 settings are put in script->kr3 and
// KR760 settings in ports->kr760.
class ReceiverPortUpdate : public ActivationTest::RunningConfiguration {
public:
    void SetUp() override {
        RunningConfiguration::SetUp();
        // Set after the base fixture's setup, so nothing done there can replace it. The pointers
        // are captured by value, so each driver created, including one recreated during an update,
        // shares the same script. The receiver type is ignored, as one driver class serves both
        // models.
        Cfg::setReceiverFactory([script = script, ports = ports](Trelmar::Output::OutputManager&,
                                                                 std::string_view address, Cfg::ReceiverType) {
            return std::make_unique<PortRecordingReceiver>(script, ports, std::string(address));
        });
    }

    // Activates a configuration of the type on the address; the driver's calls so far are dropped.
    Cfg::Configuration& startReceiver(std::string_view type, std::string_view address, std::string_view members = "") {
        // The former configuration goes before the next one is built, so that two of them never
        // hold the same file and receiver at once.
        configuration.reset();
        // The members are raw JSON text for the "Pelidor" section, given without outer braces or a
        // leading comma, such as "MoxaPc":{...}.
        const std::string text = R"({"Configuration":{"Pelidor":{"Name":"Ports","IP":")" + std::string(address) +
                                 R"(","Receiver":")" + std::string(type) + "\"" +
                                 (members.empty() ? "" : "," + std::string(members)) + "}}}";
        configuration = std::make_unique<Cfg::Configuration>(root.path() / "0.kjc", JSON::parse(text));
        configuration->activate(nullptr, settings);
        script->takeCalls();
        return *configuration;
    }

    // Takes the members of "Receiver" as JSON text and returns the error texts of the update.
    // startReceiver has to come first, as it creates the configuration used here.
    std::vector<std::string> update(std::string_view receiverMembers) {
        return configuration->updateReceiver(JSON::parse(receiverMembers), settings);
    }

    JSON& receiverSection() { return configuration->getJSON().at("Configuration").at("Receiver"); }
    // The path is relative to the receiver section, with slashes between the members. The result
    // is JSON text, so a string keeps its quotes, and "(missing)" tells an absent member from an
    // empty "{}".
    std::string documentAt(std::string_view path) {
        const JSON* member = receiverSection().find(path);
        return member != nullptr ? member->toString() : "(missing)";
    }

    // Created with the fixture object, so it exists by the time SetUp hands it to the factory.
    std::shared_ptr<ActivationTest::UpdateScript> ports = std::make_shared<ActivationTest::UpdateScript>();
};

// Differs from serialPort's values in baud rate and usage, and appears in the recorded list as
// "19200:in1".
const std::string rtcmInput19200 =
    R"({"Direction":"Input","Type":"RTCM","Source":"External","Protocol":"RS232","BaudRate":19200,)"
    R"("StopBits":1,"DataBits":8,"ParityBits":"None"})";
// Has no line settings because an INS input is accepted without them; the port keeps its 9600 baud
// and is listed as "9600:in4".
const std::string insInput = R"({"Direction":"Input","Type":"INS"})";
const std::string insOutput =
    R"({"Direction":"Output","Type":"INSOut","Strings":[],"Protocol":"RS232","BaudRate":9600,)"
    R"("StopBits":1,"DataBits":8,"ParityBits":"None"})";

// Builds the expected text in the form applySerialPorts records, with the ports in the order the
// receiver reports them.
std::string serialList(const std::vector<std::string>& entries) {
    std::string text = "applySerialPorts ";
    for (std::size_t n = 0; n < entries.size(); ++n) text += (n == 0 ? "" : ",") + entries[n];
    return text;
}

// ---------------------------------------------------------------------------------------------------------------
// KR760 "IO": the ports visited, the model's refusals, INS

struct KR760Case {
    std::string name;
    Cfg::ReceiverModel model;
    std::function<void(Cfg::KR760Settings&)> receiver;  // changes to the receiver's ports before the start
    std::string update;                                 // the "Receiver" members of the update
    // The complete list of calls the update makes, in order; those from the start are already
    // dropped.
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, std::string>> document;  // receiver section paths and their texts after
};

// In the cases below, span decides whether INS is allowed, secondary whether COM5 is visited, and
// expansion whether P1 to P7 exist. With expansion set, the update leaves the ICOM ports alone.
Cfg::ReceiverModel model(bool span, bool secondary, bool expansion) {
    Cfg::ReceiverModel result;
    result.version = "KR760";
    result.spanModel = span;
    result.secondaryPositioning = secondary;
    result.moxaInstalled = expansion;
    return result;
}

// Also the text for an expansion port when the model lacks INS, not only for COM2.
const std::string noInsCOM2Refused =
    "INS input cannot be configured with the current model; please upgrade the model and try again";

TEST_F(ReceiverPortUpdate, KR760SerialPortsAndINS) {
    // Makes the receiver report that a port already takes the INS input before the update arrives.
    // The name is copied into a std::string because the returned function runs later, from the
    // table.
    const auto comInput = [](std::string_view port) {
        return [name = std::string(port)](Cfg::KR760Settings& settings) {
            for (Cfg::SerialPortSettings& entry : settings.serialPorts) {
                if (entry.name == name) entry.usage = Cfg::InputUsage{Cfg::InputType::INS};
            }
        };
    };
    // One changed port sends the full serial list, and without a change no list is sent, though
    // the errors are still collected. A refused INS usage leaves "{}" in the document, and its
    // port goes out with its old usage when another port changes. The lack of INS in the model is
    // reported ahead of the limit on expansion ports. The "INS" member counts only while a port
    // takes the INS input: null then stops the monitoring, and a text is answered with an error.
    const std::vector<KR760Case> cases = {
        {"COM5 is visited with the secondary engine",
         model(true, true, false),
         {},
         R"({"IO":{"COM1":)" + rtcmInput19200 + R"(,"COM5":)" + rtcmInput19200 + "}}",
         {serialList({"COM1:19200:in1", "COM2:9600:none", "COM3:9600:none", "COM4:9600:none", "COM5:19200:in1",
                      "COM6:9600:none"}),
          "takeErrors"},
         {},
         {{"IO/COM1/BaudRate", "19200"}, {"IO/COM5/BaudRate", "19200"}}},
        {"COM5 is ignored without it",
         model(true, false, false),
         {},
         R"({"IO":{"COM1":)" + rtcmInput19200 + R"(,"COM5":)" + rtcmInput19200 + "}}",
         {serialList({"COM1:19200:in1", "COM2:9600:none", "COM3:9600:none", "COM4:9600:none", "COM6:9600:none"}),
          "takeErrors"},
         {},
         {{"IO/COM1/BaudRate", "19200"}, {"IO/COM5", "(missing)"}}},
        {"INS input on a model without INS, alone",
         model(false, false, false),
         {},
         R"({"IO":{"COM2":)" + insInput + "}}",
         {"takeErrors"},
         {noInsCOM2Refused},
         {{"IO/COM2", "{}"}}},
        {"INS input on a model without INS, beside a changed port",
         model(false, false, false),
         {},
         R"({"IO":{"COM2":)" + insInput + R"(,"COM3":)" + rtcmInput19200 + "}}",
         {serialList({"COM1:9600:none", "COM2:9600:none", "COM3:19200:in1", "COM4:9600:none", "COM6:9600:none"}),
          "takeErrors"},
         {noInsCOM2Refused},
         {{"IO/COM2", "{}"}, {"IO/COM3/BaudRate", "19200"}}},
        {"INS output on a model without INS",
         model(false, false, false),
         {},
         R"({"IO":{"COM2":)" + insOutput + "}}",
         {"takeErrors"},
         {"INS output cannot be configured with the current model; please upgrade the model and try again"},
         {{"IO/COM2", "{}"}}},
        {"INS input on an expansion port of a model with INS",
         model(true, false, true),
         {},
         R"({"IO":{"P3":)" + insInput + "}}",
         {"takeErrors"},
         {"INS input cannot be configured over Moxa expansion ports; please change the setting to COM1, COM2, or "
          "COM3"},
         {{"IO/P3", "{}"}}},
        {"INS input on an expansion port of a model without INS",
         model(false, false, true),
         {},
         R"({"IO":{"P3":)" + insInput + "}}",
         {"takeErrors"},
         {noInsCOM2Refused},
         {{"IO/P3", "{}"}}},
        {"INS input on COM2 of a model with INS, with its settings",
         model(true, false, false),
         {},
         R"({"IO":{"COM2":)" + insInput + R"(,"INS":{"Model":"None"}}})",
         {serialList({"COM1:9600:none", "COM2:9600:in4", "COM3:9600:none", "COM4:9600:none", "COM6:9600:none"}),
          "applyINSSettings COM2:-1", "takeErrors"},
         {},
         {{"IO/COM2", insInput}, {"IO/INS", R"({"Model":"None"})"}}},
        {"INS null while COM1 takes the INS input",
         model(true, false, false),
         comInput("COM1"),
         R"({"IO":{"INS":null}})",
         {"disableINSMonitoring", "takeErrors"},
         {},
         {}},
        {"INS a text while COM1 takes the INS input",
         model(true, false, false),
         comInput("COM1"),
         R"({"IO":{"INS":"ISA100c"}})",
         {"takeErrors"},
         {"INS has not been properly configured; INS configuration requires a COM port be assigned to INS"},
         {}},
        {"INS while no port takes the INS input",
         model(true, false, false),
         {},
         R"({"IO":{"INS":null}})",
         {"takeErrors"},
         {},
         {}},
        {"an unchanged port applies nothing yet replaces the document's member",
         model(true, false, false),
         {},
         R"({"IO":{"COM4":{"Note":"kept as sent"}}})",
         {"takeErrors"},
         {},
         {{"IO/COM4", R"({"Note":"kept as sent"})"}}},
        {"changed ICOM ports of a model without expansion ports",
         model(true, false, false),
         {},
         R"({"IO":{"ICOM7":{"Direction":"Output","Type":"UKOOA","Port":3107,"Transport":"UDP","Endpoint":"10.0.0.9"}}})",
         {"applyICOMPorts ICOM1:-1:3001:none,ICOM2:-1:3002:none,ICOM3:-1:3003:none,ICOM4:-1:3004:none,"
          "ICOM5:-1:3005:none,ICOM6:-1:3006:none,ICOM7:1:3107:out3",
          "takeErrors"},
         {},
         {{"IO/ICOM7/Port", "3107"}}},
        {"ICOM ports skipped on a model with expansion ports",
         model(true, false, true),
         {},
         R"({"IO":{"ICOM7":{"Direction":"Output","Type":"UKOOA","Port":3107,"Transport":"UDP"}}})",
         {"takeErrors"},
         {},
         {{"IO/ICOM7", "{}"}}},
    };
    for (const KR760Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Model and ports have to be in the script before the start, and the ports are built from
        // the same model, so that COM5 and P1 to P7 agree with its flags.
        script->information.model = c.model;
        ports->kr760 = kr760Ports(c.model);
        // Runs on the freshly built ports, so a change made for one row does not reach the next.
        if (c.receiver) c.receiver(ports->kr760);
        startReceiver("KR760", "127.0.0.1");

        EXPECT_EQ(update(c.update), c.errors);
        EXPECT_THAT(script->takeCalls(), ElementsAreArray(c.calls));
        // Only the listed paths are compared; a row with an empty list makes no claim about the
        // document.
        for (const auto& [path, text] : c.document) EXPECT_EQ(documentAt(path), text) << path;
    }
}

// A port that the receiver does not report ends the update there; what came before stays done.
TEST_F(ReceiverPortUpdate, AMissingPortEndsTheUpdate) {
    // Precision 4 and navigation point 2 are what appear in the recorded "applyNMEASettings 4 2".
    const std::string nmea =
        R"({"NMEA":{"Precision":4,"DQI":1,"Talker":"GP","Source":"Antenna"},"SORKEL":{"Version":4,"NavPoint":2}})";
    struct Case {
        std::string name;
        std::string type;
        std::string message;
    };
    // The KR760 looks its ports up by name and reports the one it lacks. The KR3 reports a
    // position outside the list, so its message names no port.
    for (const Case& c :
         std::vector<Case>{{"KR760 without COM6", "KR760", "COM6 does not exist in serial configuration"},
                           {"KR3 with two serial ports", "KR3", "invalid vector subscript"}}) {
        SCOPED_TRACE(c.name);
        script->information.model = model(true, false, false);
        ports->kr760 = kr760Ports(*script->information.model);
        // Removes COM6, the last entry for a model without expansion ports. The KR3 loses COM3 in
        // the same way below.
        ports->kr760.serialPorts.pop_back();
        script->kr3 = kr3Ports("127.0.0.1");
        script->kr3.serialPorts.pop_back();
        startReceiver(c.type, "127.0.0.1");
        try {
            // COM1 is present and really changes, yet its change must not be sent: the serial list
            // goes out only after the ports have been visited, and the exception comes before
            // that.
            update(R"({"IO":{"Settings":)" + nmea + R"(,"COM1":)" + rtcmInput19200 + "}}");
            ADD_FAILURE() << "the update went through";
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // The NMEA settings went out before the ports were visited. Neither a serial list nor a
        // collection of errors follows.
        EXPECT_THAT(script->takeCalls(), ElementsAre("applyNMEASettings 4 2"));
        EXPECT_EQ(documentAt("IO/Settings"), nmea);
    }
}

TEST_F(ReceiverPortUpdate, KR3SerialAndICOMPorts) {
    struct Case {
        std::string name;
        std::string update;
        std::vector<std::string> calls;
        std::vector<std::pair<std::string, std::string>> document;
    };
    // An empty member means no usage, which these ports already have, so nothing is applied for
    // COM2 and ICOM4. When ICOM5 changes, all five ICOM ports are sent, the disabled ones with
    // transport -1.
    const std::vector<Case> cases = {
        {"COM2 changed",
         R"({"IO":{"COM2":)" + rtcmInput19200 + "}}",
         {serialList({"COM1:9600:none", "COM2:19200:in1", "COM3:9600:none"}), "takeErrors"},
         {{"IO/COM2/BaudRate", "19200"}}},
        {"COM2 sent as it is", R"({"IO":{"COM2":{}}})", {"takeErrors"}, {{"IO/COM2", "{}"}}},
        {"ICOM5 enabled, ICOM4 as it is",
         R"({"IO":{"ICOM4":{},"ICOM5":{"Direction":"Input","Type":"RTCMv3","Port":3105,"Transport":"TCP",)"
         R"("Endpoint":"10.1.1.1:2101"}}})",
         {"applyICOMPorts ICOM1:-1:3001:none,ICOM2:-1:3002:none,ICOM3:-1:3003:none,ICOM4:-1:3004:none,"
          "ICOM5:0:3105:in2",
          "takeErrors"},
         {{"IO/ICOM5/Port", "3105"}, {"IO/ICOM4", "{}"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a receiver with untouched ports, so the rows do not depend on their
        // order.
        script->kr3 = kr3Ports("127.0.0.1");
        startReceiver("KR3", "127.0.0.1");
        EXPECT_THAT(update(c.update), IsEmpty());
        EXPECT_THAT(script->takeCalls(), ElementsAreArray(c.calls));
        for (const auto& [path, text] : c.document) EXPECT_EQ(documentAt(path), text) << path;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// "IP"

std::string staticIP(const std::string& address, const std::string& dns = "127.0.0.53") {
    // The KR760 test compares the document's text with this one, so the order of the members
    // matters. The default DNS server is the one staticLAN uses.
    return R"({"Mode":"Static","Address":")" + address +
           R"(","SubnetMask":"255.255.255.0","Gateway":"127.0.0.1","DNS":")" + dns + R"("})";
}

// Whether the calls hold the wanted ones in this order, others between them allowed.
testing::AssertionResult inOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted) {
    auto position = calls.begin();
    for (const std::string& call : wanted) {
        // The search goes on from behind the last match, so a text wanted twice needs two separate
        // calls. For "takeErrors", "destroyed", "takeErrors" the second one has to come after the
        // destruction.
        position = std::find(position, calls.end(), call);
        if (position == calls.end()) return testing::AssertionFailure() << "\"" << call << "\" missing or out of order";
        ++position;
    }
    return testing::AssertionSuccess();
}

// Reads the whole file as it is on disk. A file that cannot be opened gives an empty text.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(ReceiverPortUpdate, KR3AddressChangeRecreatesTheDriverOnTheNewAddress) {
    script->kr3 = kr3Ports("127.0.0.1");
    startReceiver("KR3", "127.0.0.1");
    // The start creates drivers as well, so the test compares against this count instead of a
    // fixed number.
    const auto driversBefore = script->created.load();

    EXPECT_THAT(update(R"({"IP":)" + staticIP("10.20.30.40", "127.0.0.54") + "}"), IsEmpty());
    const std::vector<std::string> calls = script->takeCalls();
    EXPECT_TRUE(inOrder(calls, {"takeErrors", "applyLANSettings LAN:Static:10.20.30.40:127.0.0.54", "takeErrors",
                                "destroyed", "created 10.20.30.40", "saveConfiguration",
                                "applyLANSettings LAN:Static:10.20.30.40:127.0.0.54", "takeErrors"}));
    EXPECT_EQ(script->created.load(), driversBefore + 1);
    EXPECT_EQ(configuration->getIP(), "10.20.30.40");
    EXPECT_EQ(documentAt("IP/Address"), "\"10.20.30.40\"");
    // The configuration manager writes the new address into the file.
    EXPECT_EQ(configuration->getMovedAddress(), "10.20.30.40");
    // The update changes the address in memory only; the file on disk must not hold it yet.
    EXPECT_EQ(fileText(root.path() / "0.kjc").find("\"10.20.30.40\""), std::string::npos);
}

TEST_F(ReceiverPortUpdate, KR3LANChangesThatKeepTheDriver) {
    struct Case {
        std::string name;
        std::string ip;
        std::vector<std::string> calls;
        std::vector<std::string> errors;
    };
    // An update with "IP" collects errors before the LAN is compared and again at the end;
    // applying the LAN adds one more collection directly after it. So an unchanged LAN shows two
    // "takeErrors" and a sent one shows three. None of the rows creates a driver, since the
    // configuration's address stays 127.0.0.1.
    const std::vector<Case> cases = {
        {"unchanged", staticIP("127.0.0.1"), {"takeErrors", "takeErrors"}, {}},
        {"only the DNS server",
         staticIP("127.0.0.1", "127.0.0.54"),
         {"takeErrors", "applyLANSettings LAN:Static:127.0.0.1:127.0.0.54", "takeErrors", "takeErrors"},
         {}},
        {"to DHCP: the address the receiver gets is not known, the configuration keeps its own",
         R"({"Mode":"DHCP"})",
         {"takeErrors", "applyLANSettings LAN:DHCP::", "takeErrors", "takeErrors"},
         {}},
        {"an address the receiver refuses",
         staticIP("192.168.1.300"),
         {"takeErrors", "applyLANSettings LAN:Static:192.168.1.300:127.0.0.53", "takeErrors", "takeErrors"},
         {"Invalid IP address not sent to the receiver"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script->kr3 = kr3Ports("127.0.0.1");
        startReceiver("KR3", "127.0.0.1");
        // File and "IP" section are read after the start and before the update, so what activation
        // itself writes does not count as a change.
        const std::string saved = fileText(root.path() / "0.kjc");
        const std::string section = documentAt("IP");

        EXPECT_EQ(update(R"({"IP":)" + c.ip + "}"), c.errors);
        EXPECT_THAT(script->takeCalls(), ElementsAreArray(c.calls));
        // The section stays as it was even when the DNS server or the mode was sent to the
        // receiver: without a new address the document is not rewritten.
        EXPECT_EQ(documentAt("IP"), section);
        EXPECT_EQ(configuration->getIP(), "127.0.0.1");
        // An empty optional tells that there is no new address to write into the file.
        EXPECT_EQ(configuration->getMovedAddress(), std::nullopt);
        EXPECT_EQ(fileText(root.path() / "0.kjc"), saved);
    }
}

TEST_F(ReceiverPortUpdate, KR760WiFiAndLAN) {
    struct Case {
        std::string name;
        std::function<void(Cfg::KR760Settings&)> receiver;
        std::string ip;
        std::vector<std::string> calls;
        std::vector<std::pair<std::string, std::string>> document;
    };
    // The asterisks stand for the stored password: the driver gets "tide-table" while the document
    // keeps the asterisks. A new access point alone is not applied while Wi-Fi stays off. A change
    // of LAN1 sends both LANs, but a change of LAN2 alone sends nothing, and the document goes on
    // showing LAN2 on DHCP. If the receiver reports no LAN1, the settings sent for it are applied
    // although the address equals that of "eth0".
    const std::vector<Case> cases = {
        {"Wi-Fi switched on with the stored password",
         {},
         R"({"WiFi":{"State":"On","AccessPoint":"Harbour","Password":"********"}})",
         {"takeErrors", "applyWiFi on Harbour tide-table", "takeErrors"},
         {{"IP/WiFi", R"({"State":"On","AccessPoint":"Harbour","Password":"********"})"}}},
        {"only the access point changed",
         {},
         R"({"WiFi":{"State":"Off","AccessPoint":"Quay"}})",
         {"takeErrors", "takeErrors"},
         {{"IP/WiFi", R"({"State":"Off"})"}}},
        {"LAN1 to DHCP",
         {},
         R"({"LAN1":{"Mode":"DHCP"},"LAN2":{"Mode":"DHCP"}})",
         {"takeErrors", "applyLANSettings LAN1:DHCP::,LAN2:DHCP::", "takeErrors"},
         {{"IP/LAN1", R"({"Mode":"DHCP"})"}}},
        {"only LAN2 changed",
         {},
         R"({"LAN1":)" + staticIP("127.0.0.1") + R"(,"LAN2":)" + staticIP("127.0.0.9") + "}",
         {"takeErrors", "takeErrors"},
         {{"IP/LAN2", R"({"Address":"","SubnetMask":"","Gateway":"","Mode":"DHCP"})"}}},
        {"a LAN1 the receiver did not report",
         [](Cfg::KR760Settings& settings) { settings.lanPorts = {staticLAN("eth0", "127.0.0.1")}; },
         R"({"LAN1":)" + staticIP("127.0.0.1") + "}",
         {"takeErrors", "applyLANSettings LAN1:Static:127.0.0.1:127.0.0.53", "takeErrors"},
         {{"IP/LAN1", staticIP("127.0.0.1")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script->information.model = model(true, false, false);
        // Rebuilt for each row, because a row may replace the reported LANs before the start.
        ports->kr760 = kr760Ports(*script->information.model);
        if (c.receiver) c.receiver(ports->kr760);
        startReceiver("KR760", "127.0.0.1");
        EXPECT_THAT(update(R"({"IP":)" + c.ip + "}"), IsEmpty());
        // Compared exactly, so an unwanted applyWiFi or applyLANSettings fails the row as much as
        // an absent one.
        EXPECT_THAT(script->takeCalls(), ElementsAreArray(c.calls));
        for (const auto& [path, text] : c.document) EXPECT_EQ(documentAt(path), text) << path;
    }
}

// The texts of "IO" come first, then what the driver collected until "IP" began.
TEST_F(ReceiverPortUpdate, INSTextsComeBeforeTheDriversTexts) {
    script->information.model = model(false, false, false);
    ports->kr760 = kr760Ports(*script->information.model);
    startReceiver("KR760", "127.0.0.1");
    // Placed after the start, so that activation cannot collect the text before the update does.
    script->errors = {"Receiver refused the port settings"};
    // The refusal of the INS input comes from the update itself and goes ahead of the text the
    // driver held.
    EXPECT_THAT(update(R"({"IO":{"COM2":)" + insInput + R"(},"IP":{}})"),
                ElementsAre(noInsCOM2Refused, "Receiver refused the port settings"));
}

// ---------------------------------------------------------------------------------------------------------------
// Moxa PC bridges: the fake port-mode tool, pseudo-terminals for the computer's serial ports, loopback servers
// for the receiver's ICOM ports

class ReceiverPortUpdateMoxa : public ReceiverPortUpdate {
public:
    // Port modes go through the fake tool's folder from here on. Tool and timings are set for the
    // whole process and not for one configuration, so TearDown has to put the defaults back.
    void SetUp() override {
        ReceiverPortUpdate::SetUp();
        Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>(tool.folder()));
        // No bridge here carries data at the start: the start's data check gives up at once.
        Cfg::ActivationTimings timings;
        timings.bridgeCheckLimit = 0s;
        Cfg::setActivationTimings(timings);
    }
    void TearDown() override {
        // The configuration goes first, while the fake tool and the short timings are still in
        // place, so its bridges do not end against the restored defaults.
        configuration.reset();
        Cfg::setActivationTimings({});
        Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>());
        ReceiverPortUpdate::TearDown();
    }

    TrelmarTools::FakeMoxaTool tool;
    // Tells which pseudo-terminal stands for each of the computer's COM names; a test writes it
    // before its bridges are set up.
    MoxaTest::PortMap map;
};

// With these line settings a "MoxaPc" member is a bridge. In the tests below M3 joins COM3 to the
// receiver's ICOM1, and M4 joins COM4 to ICOM2.
const std::string bridgeLine = R"({"BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None"})";

TEST_F(ReceiverPortUpdateMoxa, ANewlyEnabledICOMPortGetsItsBridge) {
    MoxaTest::PseudoTerminal com3;
    MoxaTest::PseudoTerminal com4;
    map.write({{"COM3", com3.path()}, {"COM4", com4.path()}});
    // The listeners play the receiver's ICOM ports and have to be open before the update, as the
    // bridge is the side that connects.
    Halvorn::SocketComms::Testing::LoopbackListener icom1("127.0.0.158", 3001);
    Halvorn::SocketComms::Testing::LoopbackListener icom2("127.0.0.158", 3002);
    script->kr3 = kr3Ports("127.0.0.158");
    // ICOM1 is already enabled when the update comes, which is what sets it apart from ICOM2. The
    // update only turns its UKOOA output into SORKEL.
    script->kr3.icomPorts[0] = {"ICOM1", 3001, Cfg::ICOMTransport::TCP, "", Cfg::OutputUsage{Cfg::OutputType::UKOOA}};
    startReceiver("KR3", "127.0.0.158", R"("MoxaPc":{"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"}})");
    // Bridged only now, so that only the update can set the bridges up.
    JSON& moxa = configuration->getJSON().at("Configuration").at("Pelidor").at("MoxaPc");
    // Written straight into the running document. Given to startReceiver instead, the bridges
    // could have come up with the start and the test would prove nothing about the update.
    moxa["M3"] = JSON::parse(bridgeLine);
    moxa["M4"] = JSON::parse(bridgeLine);

    // ICOM1 was enabled before and only changes its use; ICOM5 has no Moxa port.
    EXPECT_THAT(update(R"({"IO":{"ICOM1":{"Direction":"Output","Type":"SORKEL","Port":3001,"Transport":"TCP"},)"
                       R"("ICOM2":{"Direction":"Output","Type":"SORKEL","Port":3002,"Transport":"TCP"},)"
                       R"("ICOM5":{"Direction":"Output","Type":"UKOOA","Port":3005,"Transport":"TCP"}}})"),
                IsEmpty());
    // ICOM5 is enabled like the others although it has no Moxa port; the absent bridge neither
    // stops the list nor adds an error.
    EXPECT_THAT(script->takeCalls(),
                ElementsAre("applyICOMPorts ICOM1:0:3001:out2,ICOM2:0:3002:out2,ICOM3:-1:3003:none,"
                            "ICOM4:-1:3004:none,ICOM5:0:3005:out3",
                            "takeErrors"));
    // A negative result means that nothing connected. The assertion ends the test there, before
    // the link is used.
    const int link = icom2.accept();
    ASSERT_GE(link, 0) << "no bridge connected to the receiver's ICOM2";
    // Data has to cross the bridge, not only a connection be made: the six characters sent on
    // ICOM2 must arrive on COM4.
    Halvorn::SocketComms::Testing::writeText(link, "$GPZDA");
    EXPECT_EQ(com4.read(6), "$GPZDA");
    // A bridge for ICOM1 would have been set up before ICOM2's.
    EXPECT_EQ(icom1.accept(0ms), -1) << "ICOM1's bridge was set up again";
    ::close(link);
}

// The receiver moves to a new address: the bridges follow it there.
TEST_F(ReceiverPortUpdateMoxa, BridgesFollowTheReceiverToItsNewAddress) {
    MoxaTest::PseudoTerminal com3;
    map.write({{"COM3", com3.path()}});
    // Both addresses listen on the same port number, so only the address tells which one the
    // bridge went to. The old one is open for the bridge that the start sets up.
    Halvorn::SocketComms::Testing::LoopbackListener oldAddress("127.0.0.159", 3001);
    Halvorn::SocketComms::Testing::LoopbackListener newAddress("127.0.0.160", 3001);
    script->kr3 = kr3Ports("127.0.0.159");
    // Unlike in the test before, the bridge is part of the configuration from the start, so the
    // update has to move an existing one.
    startReceiver("KR3", "127.0.0.159", R"("MoxaPc":{"M3":)" + bridgeLine + "}");

    EXPECT_THAT(update(R"({"IP":)" + staticIP("127.0.0.160") + "}"), IsEmpty());
    const int link = newAddress.accept();
    ASSERT_GE(link, 0) << "no bridge connected to the new address";
    Halvorn::SocketComms::Testing::writeText(link, "moved");
    EXPECT_EQ(com3.read(5), "moved");
    // The move must leave the bridge's own settings untouched. The comparison is by text, so the
    // order of members in bridgeLine counts.
    EXPECT_EQ(configuration->getJSON().at("Configuration").at("Pelidor").at("MoxaPc").toString(),
              R"({"M3":)" + bridgeLine + "}");
    ::close(link);
}

}  // namespace

}  // namespace ReceiverPortUpdateTestFile

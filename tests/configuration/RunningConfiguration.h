#pragma once

// A configuration activated with a scripted receiver driver (FakeReceiver.h) and its real output manager, the
// process-wide event logger on a temporary Events.db and the trace log in the same temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/Configuration.h"
#include "configuration/FakeReceiver.h"
#include "core/DateTime.h"
#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"
#include "output/OutputManager.h"

namespace ActivationTest {

class RunningConfiguration : public testing::Test {
public:
    void SetUp() override {
        Halvorn::Logging::TraceLogger::instance().setDirectories(root.path() / "Trace" / "",
                                                                 root.path() / "Archive" / "");
        std::filesystem::create_directories(root.path() / "Resources");
        std::filesystem::create_directories(root.path() / "Log");
        settings.applicationDirectory = root.path();
        settings.resourcesDirectory = root.path() / "Resources";
        settings.logDirectory = root.path() / "Log";
        script->information = kr3Information();
        Halvorn::Events::EventLogger& events = Halvorn::Events::EventLogger::getInstance();
        events.open(root.path() / "Events.db", 0, 0, 0);
        events.setTime(Halvorn::Core::DateTime(2024, 3, 1, 12, 0, 0));
    }
    void TearDown() override {
        configuration.reset();
        Halvorn::Events::EventLogger::getInstance().shutdown();
    }

    // Activates (in place of the running one) a KR3 configuration whose "Pelidor" section holds these members
    // besides its name, address and receiver, e.g. R"("Outputs":[...])".
    Trelmar::Configuration::Configuration& start(std::string_view members) {
        configuration.reset();
        const std::string text = R"({"Configuration":{"Pelidor":{"Name":"Running","IP":"127.0.0.40","Receiver":"KR3")" +
                                 (members.empty() ? "" : "," + std::string(members)) + "}}}";
        configuration = std::make_unique<Trelmar::Configuration::Configuration>(root.path() / "0.kjc",
                                                                                Halvorn::String::JSON::parse(text));
        configuration->activate(nullptr, settings);
        return *configuration;
    }

    Trelmar::Output::OutputManager& outputs() { return *configuration->getOutputManager(); }
    Halvorn::String::JSON& pelidor() { return configuration->getJSON().at("Configuration").at("Pelidor"); }

    // The messages (after the time stamp) of the trace lines of one channel, in order.
    static std::vector<std::string> traceMessages(std::string_view channel) {
        std::vector<std::string> messages;
        std::ifstream input(Halvorn::Logging::TraceLogger::instance().logFilePath(channel));
        for (std::string line; std::getline(input, line);) {
            const std::size_t split = line.find(',');
            messages.push_back(split == std::string::npos ? line : line.substr(split + 1));
        }
        return messages;
    }

    TemporaryDirectory root;
    Trelmar::StartupSettings settings;
    std::shared_ptr<ReceiverScript> script = std::make_shared<ReceiverScript>();
    ScopedFakeReceivers receivers{script};
    std::unique_ptr<Trelmar::Configuration::Configuration> configuration;
};

}  // namespace ActivationTest

#include "app/TrelmarApplication.h"

#include <cerrno>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>

#include "app/ConfigurationManager.h"
#include "app/ServiceNotifier.h"
#include "app/Termination.h"
#include "app/TextFiles.h"
#include "core/StringUtils.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"
#include "input/MoxaFunctions.h"
#include "socketcomms/PortProbes.h"
#include "socketcomms/SerialPortCatalogue.h"
#include "socketcomms/SocketServer.h"

namespace Trelmar {

namespace fs = std::filesystem;
using Poco::Util::Option;
using Poco::Util::OptionCallback;
using Trelmar::Configuration::ConfigurationManager;
using Trelmar::Configuration::getVersionText;

namespace {

constexpr std::string_view generalChannel = "General";
constexpr const char* probeAddress = "127.0.0.1";
constexpr std::int64_t eventMaintenancePeriodMs = 60000;
constexpr std::int32_t eventMaximumAgeHours = 744;
constexpr std::int32_t eventMaximumRows = 100;
// The help fits a terminal of 80 columns.
constexpr int helpWidth = 80;
constexpr int helpIndent = 8;

void traceGeneral(std::string_view message, bool echo) {
    Halvorn::Logging::TraceLogger::instance().write(generalChannel, message, true, echo ? &std::cout : nullptr, true,
                                                    true);
}

// The Moxa PC features are on only where the settings file names the tool's folder.
void setUpMoxaTool(const fs::path& settingsFile) {
    fs::path folder = Trelmar::Input::MoxaTool::readFolderSetting(settingsFile);
    std::error_code ignored;
    if (folder.empty() && fs::exists(settingsFile, ignored)) {
        traceGeneral(settingsFile.string() + " names no absolute Folder: the Moxa PC features are off", true);
    }
    Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>(std::move(folder)));
}

char firstCharacter(const std::string& value) { return value.empty() ? '\0' : value.front(); }

}  // namespace

std::optional<std::string> readVersionFile(const fs::path& file) {
    std::optional<std::string> line = readFirstLine(file);
    if (!line) return std::nullopt;
    // Three or four dot-separated runs of decimal digits, and nothing else.
    std::vector<std::string_view> fields = Halvorn::String::split(*line, false, '.');
    if (fields.size() != 3 && fields.size() != 4) return std::nullopt;
    for (std::string_view field : fields) {
        if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    }
    return line;
}

TrelmarApplication::TrelmarApplication() = default;

TrelmarApplication::~TrelmarApplication() = default;

int TrelmarApplication::runProgram(int argc, char** argv) {
    // The frame's own entry would fork on a literal "--daemon" before parsing and exit 78 on an option
    // error; this engine only ever runs in the foreground and reports every option error as 70.
    setUnixOptions(true);
    try {
        init(argc, argv);
    } catch (const Poco::Exception& error) {
        logger().log(error);
        return exitSoftware;
    } catch (const std::exception& error) {
        logger().error(error.what());
        return exitSoftware;
    }
    try {
        return Poco::Util::Application::run();
    } catch (const Poco::Exception& error) {
        logger().log(error);
    } catch (const std::exception& error) {
        logger().error(error.what());
    }
    return exitSoftware;
}

void TrelmarApplication::defineOptions(Poco::Util::OptionSet& options) {
    // The frame's own options (daemon, pidfile, umask) are deliberately not defined: they are unknown here.
    auto option = [&options](const char* fullName, const char* shortName, const char* help) -> Option& {
        options.addOption(Option(fullName, shortName, help, false).repeatable(false));
        return const_cast<Option&>(options.getOption(fullName));
    };
    using Callback = OptionCallback<TrelmarApplication>;
    option("help", "h", "Show Help").callback(Callback(this, &TrelmarApplication::handleHelp));
    option("override", "o", "Allow multiple Trelmar instances to connect to a single KRx")
        .callback(Callback(this, &TrelmarApplication::handleOverride));
    option("replay", "r", "Replay data")
        .argument("File to replay", true)
        .callback(Callback(this, &TrelmarApplication::handleReplay));
    option("blast", "b", "Replay Blast Mode").callback(Callback(this, &TrelmarApplication::handleBlast));
    option("external", "x", "Replay KR760 External Correction Source")
        .argument("KR760 External Correction Source", true)
        .callback(Callback(this, &TrelmarApplication::handleExternal));
    option("ins", "i", "Replay KR760 INS Switch")
        .argument("KR760 INS IMU", true)
        .callback(Callback(this, &TrelmarApplication::handleIns));
    option("oem", "", "Replay TX6 OEM6 or OEM7, defaults to OEM7")
        .argument("Card Type", true)
        .callback(Callback(this, &TrelmarApplication::handleOem));
    option("disable", "d", "Disable static data").callback(Callback(this, &TrelmarApplication::handleDisable));
    option("hass", "n", "Direct HASS Data");
    option("config", "c", "Configuration to use")
        .argument("Configuration Name", true)
        .callback(Callback(this, &TrelmarApplication::handleConfig));
}

void TrelmarApplication::showHelp() {
    Poco::Util::HelpFormatter formatter(options());
    formatter.setCommand(commandName());
    formatter.setUnixStyle(true);
    formatter.setUsage("OPTIONS");
    formatter.setHeader("Pelidor Positioning Engine");
    // The formatter puts every description in one column right of the widest option, which the long argument
    // names push past the width, so that each word would stand on a line of its own. A narrow indent instead puts
    // each description on the line below its option.
    formatter.setWidth(helpWidth);
    formatter.setIndent(helpIndent);
    std::ostringstream text;
    formatter.format(text);
    // The options are padded to that column: the blanks at the line ends would run past the width.
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        std::cout << line << '\n';
    }
}

void TrelmarApplication::handleHelp(const std::string&, const std::string&) {
    showHelp();
    helpRequested = 1;
    stopOptionsProcessing();
}

void TrelmarApplication::handleOverride(const std::string&, const std::string&) { settings.singleInstance = false; }

void TrelmarApplication::handleReplay(const std::string&, const std::string& value) { settings.replayPath = value; }

void TrelmarApplication::handleBlast(const std::string&, const std::string&) { settings.replayRate = 0.0; }

void TrelmarApplication::handleExternal(const std::string&, const std::string& value) {
    switch (firstCharacter(value)) {
        case 'A':
        case 'a':
            settings.externalMF = true;
            settings.externalUHF = true;
            break;
        case 'M':
        case 'm':
            settings.externalMF = true;
            break;
        case 'U':
        case 'u':
            settings.externalUHF = true;
            break;
        default:
            break;
    }
}

void TrelmarApplication::handleIns(const std::string&, const std::string& value) {
    switch (firstCharacter(value)) {
        case 'I':
        case 'i':
            settings.imuType = 26;
            break;
        case 'U':
        case 'u':
            settings.imuType = 52;
            break;
        default:
            break;
    }
}

void TrelmarApplication::handleOem(const std::string&, const std::string& value) {
    settings.oem7 = value.find('7') != std::string::npos;
}

void TrelmarApplication::handleDisable(const std::string&, const std::string&) { settings.staticData = false; }

void TrelmarApplication::handleConfig(const std::string&, const std::string& value) {
    settings.configurationName = value;
}

int TrelmarApplication::main(const std::vector<std::string>& /*args*/) {
    if (!settings.replayPath.empty() && !fs::is_regular_file(fs::status(settings.replayPath))) {
        std::cout << "Replay path '" << settings.replayPath.string() << "' is not a file or does not exist\n\n";
        showHelp();
        return exitUsage;
    }

    const fs::path applicationDirectory = fs::path(config().getString("application.dir")) / "";
    settings.applicationDirectory = applicationDirectory;
    settings.resourcesDirectory = applicationDirectory / "Resources" / "";
    // Its serial port map, when there is one, names the ports of this installation.
    Halvorn::SocketComms::SerialPortCatalogue::setResourcesDirectory(settings.resourcesDirectory);
    if (std::optional<std::string> version = readVersionFile(applicationDirectory / "Common" / "pelidor.kif")) {
        settings.version = std::move(version);
    }
    settings.logDirectory = applicationDirectory / "Log" / "";
    Halvorn::Logging::TraceLogger::instance().setDirectories(settings.logDirectory / "Trace" / "",
                                                             settings.logDirectory / "Archive" / "");
    traceGeneral("Trelmar " + std::string(getVersionText()), false);
    setUpMoxaTool(settings.resourcesDirectory / Trelmar::Input::MoxaTool::settingsFileName);

    Halvorn::Events::EventLogger& events = Halvorn::Events::EventLogger::getInstance();
    events.open(settings.logDirectory / "Events.db", eventMaintenancePeriodMs, eventMaximumAgeHours, eventMaximumRows);

    // The server holds a reference to the manager, so it always goes first.
    auto manager = std::make_unique<ConfigurationManager>(settings);
    auto server = std::make_unique<Halvorn::SocketComms::SocketServer>(*manager, configurationPort);
    // The termination request is taken here, and only here, from now on. It is acted on at once, even while a
    // configuration waits for its receiver: its hook cancels every activation wait (the start-up's on this thread,
    // a client's Start on a connection thread), so that start-up ends and the ordered shut-down follows. As a
    // service, systemd hears of the stop from here too, whichever road the engine then takes to its end.
    auto termination = std::make_unique<TerminationWatch>([&manager](int) {
        ServiceNotifier::instance().stopping();
        manager->cancelActivationWaits();
    });
    // The watch reaches the manager, so it goes before it.
    auto tearDown = [&manager, &server, &termination] {
        termination.reset();
        server.reset();
        manager.reset();
    };

    if (!settings.replayPath.empty()) {
        traceGeneral("Replaying Data from '" + settings.replayPath.string() + "'", true);
    }
    if (helpRequested != 0) {
        tearDown();
        return exitOk;
    }

    int result = exitSoftware;
    try {
        const std::string unavailable =
            "Closing application due to configuration port " + std::to_string(configurationPort) + " being unavailable";
        bool listening = false;
        if (Halvorn::SocketComms::isPortAvailable(configurationPort, probeAddress)) {
            // Before the port opens: a client that connects at once must find the saved configurations.
            manager->loadSavedConfigurations();
            manager->serveFramesInOrder();
            try {
                server->startWebSocket();
                listening = true;
            } catch (const Poco::Net::NetException& error) {
                // Taken between the probe and the bind, or on another interface: the same situation.
                if (error.code() != EADDRINUSE) throw;
            }
        }
        if (!listening) {
            traceGeneral(unavailable, true);
            tearDown();
            return exitUnavailable;
        }
        // As a service, systemd counts the engine as started from here: clients are served from now on.
        ServiceNotifier::instance().ready();
        traceGeneral("Trelmar started, waiting for configuration", true);

        // A command-line start that was cancelled is no failed start: the engine serves on with nothing running, and
        // ends as asked, with exit status 0.
        if (!manager->start()) {
            manager->completeStartup();
            // A start that failed while a termination request arrived ends the engine as asked, not as a failure.
            const bool asked = termination->requested();
            tearDown();
            return asked ? exitOk : exitConfig;
        }
        manager->completeStartup();
        traceGeneral("Trelmar Version " + std::string(getVersionText()) + " (" + std::string(getVersionText()) + ")",
                     false);

        termination->wait();
        result = exitOk;
        // A client's start, whose wait the termination request has ended, is over before the events close.
        manager->waitForStarts();
        events.shutdown();
    } catch (const Poco::Exception& error) {
        traceGeneral("Closing application due to unexpected error (Poco): " + error.displayText(), true);
        result = exitSoftware;
    } catch (const std::exception& error) {
        traceGeneral("Closing application due to unexpected error (std): " + std::string(error.what()), true);
        result = exitSoftware;
    } catch (...) {
        traceGeneral("Closing application due to unexplained error", true);
        result = exitOSError;
    }
    tearDown();
    return result;
}

}  // namespace Trelmar

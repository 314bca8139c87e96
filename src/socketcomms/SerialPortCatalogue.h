#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Halvorn::SocketComms {

// Maps the Windows-style serial port names of configurations ("COM1", "COM3", ...) to device paths.
//
// When `<resources>/serialports.map` exists it alone decides: one "COMn=/dev/..." line per port, read again
// at every lookup so that ports can be remapped while running. Otherwise the serial devices of /dev are listed
// as COM1, COM2, ... in the order ttyS*, ttyUSB*, ttyACM*, each family by its number.
class SerialPortCatalogue {
public:
    struct Entry {
        std::string name;
        std::filesystem::path device;
        bool operator==(const Entry&) const = default;
    };

    static constexpr const char* mapFileName = "serialports.map";

    // Set once at start-up by the application; empty (the default) means device listing.
    static void setResourcesDirectory(const std::filesystem::path& directory);
    static std::filesystem::path getResourcesDirectory();

    // Every known port, in catalogue order.
    static std::vector<Entry> getPorts();
    // The device of a port name; nothing when the name is unknown.
    static std::optional<std::filesystem::path> findDevice(std::string_view name);

    // The entries of a map file; lines that are not "name=path" are skipped.
    static std::vector<Entry> readMapFile(const std::filesystem::path& file);
    // The serial devices of a device directory, numbered from COM1.
    static std::vector<Entry> listDevices(const std::filesystem::path& deviceDirectory);

    // Opens the device without becoming its controlling terminal and without waiting for carrier, and takes an
    // exclusive non-blocking lock on it. Returns the descriptor, or -1 (errno set) when either step fails.
    static int openExclusive(const std::filesystem::path& device);
    // Whether `openExclusive` succeeds right now; the port is released again at once.
    static bool probe(const std::filesystem::path& device);
};

}  // namespace Halvorn::SocketComms

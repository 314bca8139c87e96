/*
 * Turns COM names into device paths and opens devices under an exclusive lock. Lookups by name and
 * full listings both go through `getPorts`, which picks the map file or the device directory anew
 * on each call, so nothing is cached between calls. The resources directory is the one piece of
 * shared state; it is copied out under its mutex, so no file access happens while the lock is
 * held.
 */
#include "socketcomms/SerialPortCatalogue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <system_error>

#include "core/FileStream.h"

namespace Halvorn::SocketComms {

namespace {

std::mutex resourcesMutex;
std::filesystem::path resourcesDirectory;

// The result is a view into the argument, so the text must outlive it. All-blank text gives an
// empty view, which `readMapFile` then rejects.
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The number after a device family's prefix ("ttyUSB12" -> 12); nothing when the rest is not all digits.
std::optional<unsigned> deviceNumber(std::string_view fileName, std::string_view prefix) {
    if (!fileName.starts_with(prefix) || fileName.size() == prefix.size()) {
        return std::nullopt;
    }
    const std::string_view digits = fileName.substr(prefix.size());
    unsigned number = 0;
    // `from_chars` stops at the first non-digit, so "1a" parses as 1 but leaves `end` short of the
    // text and is refused. A number too large for `unsigned` is refused through the error code.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

void SerialPortCatalogue::setResourcesDirectory(const std::filesystem::path& directory) {
    std::lock_guard lock(resourcesMutex);
    resourcesDirectory = directory;
}

std::filesystem::path SerialPortCatalogue::getResourcesDirectory() {
    std::lock_guard lock(resourcesMutex);
    return resourcesDirectory;
}

std::vector<SerialPortCatalogue::Entry> SerialPortCatalogue::getPorts() {
    const std::filesystem::path resources = getResourcesDirectory();
    if (!resources.empty()) {
        const std::filesystem::path mapFile = resources / mapFileName;
        std::error_code error;
        // With the error code, a map file that is missing or cannot be examined falls through to
        // the device listing instead of throwing.
        if (std::filesystem::is_regular_file(mapFile, error)) {
            return readMapFile(mapFile);
        }
    }
    return listDevices("/dev");
}

std::optional<std::filesystem::path> SerialPortCatalogue::findDevice(std::string_view name) {
    // Names must match exactly, case included, and the first entry wins when a map file repeats a
    // name.
    for (Entry& entry : getPorts()) {
        if (entry.name == name) {
            return std::move(entry.device);
        }
    }
    return std::nullopt;
}

std::vector<SerialPortCatalogue::Entry> SerialPortCatalogue::readMapFile(const std::filesystem::path& file) {
    std::vector<Entry> entries;
    Halvorn::Core::InputFile in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = trim(line);
        // The split is at the first '=', so a path may itself contain one: " COM3 = /dev/ttyUSB0 "
        // yields "COM3" and "/dev/ttyUSB0".
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = trim(text.substr(0, equals));
        const std::string_view device = trim(text.substr(equals + 1));
        if (name.empty() || device.empty()) {
            continue;
        }
        entries.push_back({std::string(name), std::filesystem::path(device)});
    }
    return entries;
}

std::vector<SerialPortCatalogue::Entry> SerialPortCatalogue::listDevices(const std::filesystem::path& deviceDirectory) {
    static constexpr std::string_view families[] = {"ttyS", "ttyUSB", "ttyACM"};
    std::vector<Entry> entries;
    for (std::string_view family : families) {
        std::vector<std::pair<unsigned, std::filesystem::path>> found;
        std::error_code error;
        // A directory that cannot be opened sets the error and gives an empty range, so the family
        // adds no ports.
        for (const auto& item : std::filesystem::directory_iterator(deviceDirectory, error)) {
            if (auto number = deviceNumber(item.path().filename().native(), family)) {
                found.emplace_back(*number, item.path());
            }
        }
        // Sorting by the parsed number puts ttyUSB2 before ttyUSB10, which sorting by name would
        // not.
        std::sort(found.begin(), found.end());
        for (auto& [number, path] : found) {
            // The number is the position in the whole list, not the device's own: ttyS0, ttyS4 and
            // ttyUSB1 become COM1, COM2 and COM3.
            entries.push_back({"COM" + std::to_string(entries.size() + 1), std::move(path)});
        }
    }
    return entries;
}

int SerialPortCatalogue::openExclusive(const std::filesystem::path& device) {
    // The descriptor stays non-blocking for the caller. Close-on-exec keeps a child program from
    // inheriting it and, with it, the lock.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // `close` may overwrite errno, and callers are promised the reason the lock failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool SerialPortCatalogue::probe(const std::filesystem::path& device) {
    const int fd = openExclusive(device);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace Halvorn::SocketComms

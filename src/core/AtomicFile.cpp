#include "core/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FileStream.h"

namespace Halvorn::Core {

namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Closes the descriptor and removes the temporary file unless the rename has taken it over.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string pattern) : name(std::move(pattern)) {
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) throwErrno("Cannot create temporary file " + name);
    }
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!committed) ::unlink(name.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(std::string_view contents) {
        while (!contents.empty()) {
            const ssize_t written = ::write(fd, contents.data(), contents.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                throwErrno("Cannot write " + name);
            }
            contents.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    void setMode(mode_t mode) {
        if (::fchmod(fd, mode) != 0) throwErrno("Cannot set the permissions of " + name);
    }

    void commit(const std::filesystem::path& target) {
        if (::fsync(fd) != 0) throwErrno("Cannot flush " + name);
        const int result = ::close(fd);
        fd = -1;
        if (result != 0) throwErrno("Cannot close " + name);
        if (::rename(name.c_str(), target.c_str()) != 0) throwErrno("Cannot replace " + target.string());
        committed = true;
    }

private:
    std::string name;
    int fd = -1;
    bool committed = false;
};

// The process's file-creation mask, read without changing it (umask() would race with other threads).
mode_t currentUmask() {
    InputFile status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// Makes the rename itself durable; failure here does not undo the replacement, so it is not reported.
void syncDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

namespace {
constexpr std::string_view temporarySuffix = ".XXXXXX";
}  // namespace

std::optional<std::string> replacedFileName(std::string_view temporaryName) {
    // "." + at least one character of the name + the suffix, whose X's mkostemp replaced by letters and digits.
    if (temporaryName.size() < 2 + temporarySuffix.size() || temporaryName.front() != '.') return std::nullopt;
    const std::size_t dot = temporaryName.size() - temporarySuffix.size();
    if (temporaryName[dot] != '.') return std::nullopt;
    for (char c : temporaryName.substr(dot + 1)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
    }
    return std::string(temporaryName.substr(1, dot - 1));
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         std::optional<std::filesystem::perms> permissions) {
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    // Keep the permissions of an existing file; a new one gets the usual 0666 less the umask.
    mode_t mode = 0666;
    if (permissions)
        mode = static_cast<mode_t>(*permissions & std::filesystem::perms::mask);
    else if (const auto status = std::filesystem::status(path); std::filesystem::exists(status))
        mode = static_cast<mode_t>(status.permissions() & std::filesystem::perms::mask);
    else
        mode &= ~currentUmask();

    std::string temporaryName = ".";
    temporaryName += path.filename().string();
    temporaryName += temporarySuffix;
    TemporaryFile temporary((directory / temporaryName).string());
    temporary.write(contents);
    temporary.setMode(mode);
    temporary.commit(path);
    syncDirectory(directory);
}

}  // namespace Halvorn::Core

#pragma once

// The open descriptors of a process as /proc shows them: what each names (a path, "socket:[inode]",
// "anon_inode:[eventfd]", ...) and whether a program the process starts would inherit it (no close-on-exec).

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace TestSupport {

struct OpenDescriptor {
    int number = -1;
    std::string target;
    bool closeOnExec = false;
};

// The descriptors of the process from 3 up (standard input, output and error are meant to be inherited); one
// that closes while the list is read is left out.
inline std::vector<OpenDescriptor> openDescriptors(pid_t pid) {
    std::vector<OpenDescriptor> found;
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(process / "fd", error)) {
        OpenDescriptor descriptor;
        descriptor.number = std::stoi(entry.path().filename().string());
        if (descriptor.number <= 2) continue;
        std::error_code gone;
        descriptor.target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (gone) continue;
        // "flags:" holds the open flags in octal, with O_CLOEXEC added while the descriptor is close-on-exec.
        std::ifstream info(process / "fdinfo" / entry.path().filename());
        bool haveFlags = false;
        for (std::string line; std::getline(info, line);) {
            if (!line.starts_with("flags:")) continue;
            descriptor.closeOnExec = (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0;
            haveFlags = true;
        }
        if (haveFlags) found.push_back(std::move(descriptor));
    }
    return found;
}

}  // namespace TestSupport

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Halvorn::Core {

// Replaces the file at path with contents so that a reader (or a restart after a crash) sees either the
// old file or the complete new one, never a partial file: the contents go to a temporary file in the
// same directory, are flushed to disk, and the temporary file is renamed over the target.
// Throws std::system_error (or std::filesystem::filesystem_error) on failure; the target is then unchanged.
// A file that exists keeps its permissions and a new one gets 0666 less the umask, unless `permissions`
// names them: then the file has exactly those from its first byte on (a secret is never readable by others,
// not even while it is being written).
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         std::optional<std::filesystem::perms> permissions = std::nullopt);

// The name of the file that a temporary file of writeFileAtomically was to replace, read from the temporary's
// name ("." + name + "." + six letters or digits); empty for any other name. A process killed in the middle of
// a replacement leaves such a file behind.
std::optional<std::string> replacedFileName(std::string_view temporaryName);

}  // namespace Halvorn::Core

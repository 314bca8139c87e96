#pragma once

#include <filesystem>
#include <string_view>

namespace Halvorn::Core {

// Replaces the file at path with contents so that a reader (or a restart after a crash) sees either the
// old file or the complete new one, never a partial file: the contents go to a temporary file in the
// same directory, are flushed to disk, and the temporary file is renamed over the target.
// Throws std::system_error (or std::filesystem::filesystem_error) on failure; the target is then unchanged.
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace Halvorn::Core

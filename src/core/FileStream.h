#pragma once

#include <ext/stdio_filebuf.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>

namespace Halvorn::Core {

// A file stream that behaves as std::fstream does (the same open modes, state bits and failures), over a
// descriptor that is opened close-on-exec: a program the engine starts never inherits the files it has open.
// The standard streams cannot be told so, since they open through fopen without its "e" mode.
class FileStream : public std::iostream {
public:
    static constexpr std::size_t defaultBufferSize = BUFSIZ;

    FileStream() : FileStream(std::ios::openmode{}) {}
    FileStream(const std::filesystem::path& path, std::ios::openmode mode) : FileStream() { open(path, mode); }
    ~FileStream() override = default;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Opens the file with the mode of std::fstream (together with the mode the kind of stream implies, as
    // std::ifstream and std::ofstream add theirs): the state is cleared on success; on failure, or when a file is
    // open already, failbit is set. The buffer holds bufferSize bytes.
    void open(const std::filesystem::path& path, std::ios::openmode mode, std::size_t bufferSize = defaultBufferSize);
    bool is_open() const;
    // Flushes and closes the file; failbit when that fails or no file was open. The other state bits stay.
    void close();

protected:
    explicit FileStream(std::ios::openmode implied);

private:
    std::ios::openmode impliedMode;
    // Stands in while no file is open, so that reads and writes fail as on a closed std::fstream.
    std::filebuf idle;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
};

// std::ifstream's counterpart: opened for reading by default.
class InputFile : public FileStream {
public:
    InputFile() : FileStream(std::ios::in) {}
    explicit InputFile(const std::filesystem::path& path, std::ios::openmode mode = std::ios::in,
                       std::size_t bufferSize = defaultBufferSize)
        : InputFile() {
        open(path, mode, bufferSize);
    }
};

// std::ofstream's counterpart: opened for writing by default (a file that exists is truncated unless the mode
// appends).
class OutputFile : public FileStream {
public:
    OutputFile() : FileStream(std::ios::out) {}
    explicit OutputFile(const std::filesystem::path& path, std::ios::openmode mode = std::ios::out) : OutputFile() {
        open(path, mode);
    }
};

}  // namespace Halvorn::Core

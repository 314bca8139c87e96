/*
 * Opens the file with the POSIX call, so that O_CLOEXEC applies from the moment the descriptor
 * exists, and then hands the descriptor to a stdio_filebuf that does the buffering. The stream
 * points at the idle buffer or at the open one; open() and close() switch between them. A failed
 * open() leaves that choice unchanged and sets failbit.
 */
#include "core/FileStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace Halvorn::Core {

namespace {

// The open flags of the modes std::fstream accepts (binary and ate aside); none for any other combination.
std::optional<int> openFlags(std::ios::openmode mode) {
    using std::ios;
    const ios::openmode kind = mode & ~(ios::binary | ios::ate);
    if (kind == ios::out || kind == (ios::out | ios::trunc)) return O_WRONLY | O_CREAT | O_TRUNC;
    if (kind == ios::app || kind == (ios::out | ios::app)) return O_WRONLY | O_CREAT | O_APPEND;
    if (kind == ios::in) return O_RDONLY;
    if (kind == (ios::in | ios::out)) return O_RDWR;
    if (kind == (ios::in | ios::out | ios::trunc)) return O_RDWR | O_CREAT | O_TRUNC;
    if (kind == (ios::in | ios::app) || kind == (ios::in | ios::out | ios::app)) return O_RDWR | O_CREAT | O_APPEND;
    return std::nullopt;
}

}  // namespace

// The base is built before the idle member exists, so it starts with a null buffer, which sets
// badbit; rdbuf() in the body attaches idle and clears that.
FileStream::FileStream(std::ios::openmode implied) : std::iostream(nullptr), impliedMode(implied) { rdbuf(&idle); }

void FileStream::open(const std::filesystem::path& path, std::ios::openmode mode, std::size_t bufferSize) {
    mode |= impliedMode;
    const std::optional<int> flags = openFlags(mode);
    if (is_open() || !flags) {
        setstate(std::ios::failbit);
        return;
    }
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), *flags | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        setstate(std::ios::failbit);
        return;
    }
    auto opened = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(descriptor, mode, bufferSize);
    if (!opened->is_open()) {
        ::close(descriptor);  // the buffer takes the descriptor over only once it is open
        setstate(std::ios::failbit);
        return;
    }
    // The buffer owns the descriptor by now, so returning here closes it through the destructor of
    // opened.
    if ((mode & std::ios::ate) != 0 && opened->pubseekoff(0, std::ios::end, mode) == std::streampos(-1)) {
        setstate(std::ios::failbit);
        return;
    }
    buffer = std::move(opened);
    rdbuf(buffer.get());  // clears the state
}

bool FileStream::is_open() const { return buffer != nullptr && buffer->is_open(); }

void FileStream::close() {
    const bool closed = buffer != nullptr && buffer->close() != nullptr;
    // rdbuf() clears the state, so it is saved first and restored below. The stream moves to idle
    // before the buffer is destroyed and so never points at a dead one.
    const std::ios::iostate state = rdstate();
    rdbuf(&idle);
    buffer.reset();
    clear(state);
    if (!closed) setstate(std::ios::failbit);
}

}  // namespace Halvorn::Core

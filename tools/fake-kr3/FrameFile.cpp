/*
 * Cuts a capture of frames into pieces that end at frame ends, and loads such a capture for a
 * control line. The whole file is read into memory and scanned once from front to back. Each piece
 * owns a copy of its bytes.
 */
#include "fake-kr3/FrameFile.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Halvorn::TestPeers {

namespace {

bool syncAt(std::span<const std::byte> bytes, std::size_t at) {
    return at + 3 <= bytes.size() && bytes[at] == std::byte{0xAA} && bytes[at + 1] == std::byte{0x44} &&
           bytes[at + 2] == std::byte{0x12};
}

}  // namespace

std::vector<Bytes> splitAtFrameEnds(std::span<const std::byte> bytes) {
    std::vector<Bytes> pieces;
    std::size_t pieceStart = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Ten bytes must be there before the length fields at offsets 3, 8 and 9 can be read.
        if (!syncAt(bytes, at) || at + 10 > bytes.size()) {
            ++at;
            continue;
        }
        const std::size_t headerLength = std::to_integer<std::size_t>(bytes[at + 3]);
        const std::size_t bodyLength =
            std::to_integer<std::size_t>(bytes[at + 8]) | (std::to_integer<std::size_t>(bytes[at + 9]) << 8);
        // The 4 is the CRC: a header of 28 and a body of 72 end 104 bytes after the sync. Lengths
        // that cannot fit move the scan on by one byte.
        const std::size_t end = at + headerLength + bodyLength + 4;
        if (headerLength < 10 || end > bytes.size()) {
            ++at;
            continue;
        }
        pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pieceStart),
                            bytes.begin() + static_cast<std::ptrdiff_t>(end));
        pieceStart = at = end;
    }
    // A tail without a whole frame becomes the last piece.
    if (pieceStart < bytes.size()) {
        pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pieceStart), bytes.end());
    }
    return pieces;
}

std::vector<Bytes> readFrameFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return splitAtFrameEnds(bytesOf(content));
}

FrameFileRequest readFrameFileRequest(std::istream& words) {
    std::string path;
    long pace = 0;
    words >> path;
    if (!(words >> pace)) pace = 0;
    return FrameFileRequest{readFrameFile(path), std::chrono::milliseconds(pace)};
}

}  // namespace Halvorn::TestPeers

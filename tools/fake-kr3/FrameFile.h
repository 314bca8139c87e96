#pragma once

// A file of NovAtel frames (a capture), cut into pieces that end where a frame ends, for sending one frame at a
// time. Bytes between frames stay with the frame after them, so the pieces together are the file unchanged.

#include <chrono>
#include <istream>
#include <span>
#include <string>
#include <vector>

#include "novatel-logs/NovAtelFrameBuilder.h"

namespace Halvorn::TestPeers {

// Frames are found by their sync bytes and the lengths in their header; CRCs are not checked, so damaged frames
// go out as they are.
std::vector<Bytes> splitAtFrameEnds(std::span<const std::byte> bytes);

// std::runtime_error "cannot read <path>" when the file cannot be read.
std::vector<Bytes> readFrameFile(const std::string& path);

// The rest of a "queue" or "hold" control line of the fake receivers' programs: "<frame file> [pace ms]".
struct FrameFileRequest {
    std::vector<Bytes> frames;
    std::chrono::milliseconds pace{0};
};
// std::runtime_error as readFrameFile.
FrameFileRequest readFrameFileRequest(std::istream& words);

}  // namespace Halvorn::TestPeers

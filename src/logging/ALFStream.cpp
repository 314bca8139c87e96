/*
 * Forwards each received chunk, with the stream itself, to the recorder, which must outlive the
 * stream.
 */
#include "logging/ALFStream.h"

#include "logging/ALFLogger.h"

namespace Halvorn::Logging {

ALFStream::ALFStream(ALFLogger& recorder, ALFStreamDescriptor descriptor)
    : recorder(recorder), descriptor(std::move(descriptor)) {}

void ALFStream::onData(std::span<const std::byte> bytes) { recorder.onStreamData(*this, bytes); }

}  // namespace Halvorn::Logging

/*
 * Broadcasts the given bytes unchanged to the listed clients as binary.
 */
#include "socketcomms/ByteEncoder.h"

namespace Halvorn::SocketComms {

void ByteEncoder::send(std::string_view bytes) { sendAll(bytes, DataType::Binary); }

}  // namespace Halvorn::SocketComms

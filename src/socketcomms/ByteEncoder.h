#pragma once

#include <string_view>

#include "socketcomms/BaseEncoder.h"

namespace Halvorn::SocketComms {

// Accepts every client, ignores what clients send, and forwards bytes to all of them as binary data.
class ByteEncoder : public BaseEncoder {
public:
    void send(std::string_view bytes);
};

}  // namespace Halvorn::SocketComms

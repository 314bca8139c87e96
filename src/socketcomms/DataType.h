#pragma once

namespace Halvorn::SocketComms {

// What a send carries. Only the WebSocket connection looks at it (TEXT or BINARY frames); every other
// transport writes the bytes unchanged.
enum class DataType : int {
    Text = 0,
    Binary = 1,
};

}  // namespace Halvorn::SocketComms

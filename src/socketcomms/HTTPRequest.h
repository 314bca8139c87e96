#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "socketcomms/HTTPMethod.h"
#include "socketcomms/HTTPResponse.h"
#include "socketcomms/HTTPVersion.h"
#include "socketcomms/SocketConfiguration.h"

namespace Halvorn::SocketComms {

// One HTTP exchange over a connection of its own: the request text is built at construction, send() connects,
// writes it, waits for the response and closes the connection again.
class HTTPRequest {
public:
    // std::out_of_range "Invalid HTTPVersion value: <n>" / "Invalid HTTPMethod value: <n>" outside the
    // enumerations. Header lines are given without their line ends. A Content-Length line is written for a POST
    // and for any non-empty body.
    HTTPRequest(SocketConfiguration host, HTTPMethod method, std::string_view path,
                std::vector<std::string> headerLines, std::string_view body, HTTPVersion version);

    // Empty when no complete response arrived within the timeout (without one, waits until a response arrives), or
    // when a stop was requested on the token first: the exchange then ends at once, its connection closed. The
    // result's path is the request's path. Takes seconds or milliseconds.
    std::optional<HTTPResponse> send(std::optional<std::chrono::milliseconds> timeout,
                                     const std::stop_token& stop = {});

    // Receives the response from the connection's thread.
    void onResponse(const HTTPResponse& response);

    const std::string& getRequestText() const { return request; }

private:
    // Serialises calls of send.
    std::mutex sendMutex;
    // Guards the stored response; never held while the connection is being stopped.
    std::mutex responseMutex;
    std::condition_variable_any responseArrived;
    SocketConfiguration host;
    std::string request;
    std::string path;
    std::optional<HTTPResponse> response;
};

}  // namespace Halvorn::SocketComms

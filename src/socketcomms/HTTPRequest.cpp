/*
 * Builds the request text once and performs the exchange with a connection and message manager
 * local to each send. The connection's side delivers the response through onResponse, which stores
 * it under responseMutex and wakes the waiting send.
 */
#include "socketcomms/HTTPRequest.h"

#include <boost/signals2/connection.hpp>

#include "socketcomms/HTTPMessageManager.h"
#include "socketcomms/TCPClient.h"

namespace Halvorn::SocketComms {

HTTPRequest::HTTPRequest(SocketConfiguration host, HTTPMethod method, std::string_view path,
                         std::vector<std::string> headerLines, std::string_view body, HTTPVersion version)
    : host(std::move(host)), path(path) {
    std::string_view versionText = toText(version);
    std::string_view methodText = toText(method);
    request.append(methodText).append(" ").append(path).append(" ").append(versionText).append("\r\n");
    request.append("Host: ");
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" with port
    // 8080 becomes "[::1]:8080".
    if (this->host.type == AddressType::IPv6) {
        request.append("[").append(this->host.address).append("]");
    } else {
        request.append(this->host.address);
    }
    if (this->host.port != 80) request.append(":").append(std::to_string(this->host.port));
    request.append("\r\n");
    if (method == HTTPMethod::POST || !body.empty()) {
        request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    for (const std::string& line : headerLines) request.append(line).append("\r\n");
    request.append("\r\n").append(body);
}

std::optional<HTTPResponse> HTTPRequest::send(std::optional<std::chrono::milliseconds> timeout,
                                              const std::stop_token& stop) {
    std::lock_guard sendLock(sendMutex);
    if (stop.stop_requested()) return std::nullopt;
    {
        // A response of an earlier exchange must not pass for this one's.
        std::lock_guard lock(responseMutex);
        response.reset();
    }
    // Declared before the client, which holds a pointer to it, so that it is destroyed after the
    // client.
    HTTPMessageManager manager(host.address);
    boost::signals2::scoped_connection toRequest =
        manager.messageReceived.connect([this](const HTTPResponse& received) { onResponse(received); });
    TCPClient client(host, &manager);
    boost::signals2::scoped_connection endOfStream =
        client.endOfStream.connect([&manager] { manager.onEndOfStream(); });
    // Queued before the start, so the request is already waiting when the client begins to run.
    manager.send(request);
    client.start();
    {
        std::unique_lock lock(responseMutex);
        // Checked before waiting as well, so a response that arrives earlier than the wait is not
        // missed.
        auto arrived = [this] { return response.has_value(); };
        if (timeout) {
            responseArrived.wait_for(lock, stop, *timeout, arrived);
        } else {
            responseArrived.wait(lock, stop, arrived);
        }
    }
    // Stopped without holding responseMutex, since onResponse may need it at that moment. A
    // response stored before the copy below is still returned, even after the timeout.
    client.stop();
    std::lock_guard lock(responseMutex);
    return response;
}

void HTTPRequest::onResponse(const HTTPResponse& received) {
    {
        std::lock_guard lock(responseMutex);
        response = received;
        response->path = path;
    }
    // Notifies after the lock is released, so the woken thread can take it at once.
    responseArrived.notify_all();
}

}  // namespace Halvorn::SocketComms

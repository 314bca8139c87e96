#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/FileStream.h"
#include "socketcomms/IEncoder.h"
#include "socketcomms/ISocketConnection.h"

namespace Halvorn::SocketComms {

// An output file that an encoder writes to as if it were one more client.
//
// Without a date function everything goes to the configured path. With one, the connection keeps one file
// per date: the date key (yyyymmdd, from the function's day/month/year text) is appended to the name
// (name_yyyymmdd.ext), and a new file is begun when the key changes. The listener hears `onClientConnect`
// at construction and `onClientDisconnect` once, from the first `close` or from the destructor.
class FileConnection : public ISocketConnection {
public:
    // Creates the path's directory with its missing parents (std::filesystem::filesystem_error when that
    // fails). Without a date function the configured file is opened for appending at once.
    FileConnection(IEncoder* listener, std::filesystem::path path, bool flushEachSend,
                   std::function<std::string()> dateText = {}, std::function<bool()> replaceExisting = {});
    FileConnection(const FileConnection&) = delete;
    FileConnection& operator=(const FileConnection&) = delete;
    ~FileConnection() override;

    // Appends the bytes to the current file, after moving to the file of a new date key. When replaceExisting
    // says so, a file of the new date left from before is deleted first (std::filesystem::filesystem_error
    // when that fails).
    void send(std::string_view data, DataType type) override;
    void close() override;
    bool isLocal() const override { return true; }

    // The path given at construction.
    const std::filesystem::path& getPath() const { return configuredPath; }
    // The file being written now.
    std::filesystem::path getCurrentPath() const;

private:
    void openCurrentFile();

    std::atomic<bool> open{true};
    IEncoder* listener;
    const std::filesystem::path configuredPath;
    std::filesystem::path currentPath;
    const bool flushEachSend;
    std::function<std::string()> dateText;
    std::function<bool()> replaceExisting;
    mutable std::mutex fileMutex;
    Core::OutputFile file;
    std::string stem;
    std::string extension;
    std::string dateKey;
};

}  // namespace Halvorn::SocketComms

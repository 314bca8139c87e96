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
//
// An encoder that writes lines again in a better form (the tides output, once the first Doodson value completes
// the lines of the intervals before it) gives a line replacement: while its test says so, the lines of a send take
// the places of the lines of the current file that have the same key, instead of being appended.
class FileConnection : public ISocketConnection {
public:
    struct LineReplacement {
        // Whether the lines of the send now running replace lines; asked from within the send.
        std::function<bool()> active;
        // The key of a line (given without its line end) in the file's order; empty for a line without one.
        std::function<std::string(std::string_view line)> key;
    };

    // Creates the path's directory with its missing parents (std::filesystem::filesystem_error when that
    // fails). Without a date function the configured file is opened for appending at once.
    FileConnection(IEncoder* listener, std::filesystem::path path, bool flushEachSend,
                   std::function<std::string()> dateText = {}, LineReplacement replacement = {});
    FileConnection(const FileConnection&) = delete;
    FileConnection& operator=(const FileConnection&) = delete;
    ~FileConnection() override;

    // Appends the bytes to the current file, after moving to the file of a new date key. While the line
    // replacement is active, the bytes are whole lines that are merged into the current file instead: the file
    // keeps one line per key, the line sent last for each, its keyed lines in key order (a line without a key stays
    // after the line before it), and is replaced as a whole (a reader sees the old file or the new one). A
    // replacement that cannot be written leaves the file as it was and appends the lines, so that none is lost.
    void send(std::string_view data, DataType type) override;
    void close() override;
    bool isLocal() const override { return true; }

    // The path given at construction.
    const std::filesystem::path& getPath() const { return configuredPath; }
    // The file being written now.
    std::filesystem::path getCurrentPath() const;

private:
    void openCurrentFile();
    // Lock held: the current file with the lines merged in, as send describes.
    void mergeIntoCurrentFile(std::string_view lines);

    std::atomic<bool> open{true};
    IEncoder* listener;
    const std::filesystem::path configuredPath;
    std::filesystem::path currentPath;
    const bool flushEachSend;
    std::function<std::string()> dateText;
    LineReplacement replacement;
    mutable std::mutex fileMutex;
    Core::OutputFile file;
    std::string stem;
    std::string extension;
    std::string dateKey;
};

}  // namespace Halvorn::SocketComms

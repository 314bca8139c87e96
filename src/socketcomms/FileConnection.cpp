#include "socketcomms/FileConnection.h"

#include <algorithm>

#include "core/StringUtils.h"

namespace Halvorn::SocketComms {

namespace {

// The date function gives day/month/year (31/01/2024); the key is yyyymmdd. Less than three pieces give no key.
std::string dateKeyOf(const std::string& text) {
    const auto pieces = String::split(text, true, '/');
    if (pieces.size() < 3) {
        return {};
    }
    std::string key(pieces[2]);
    key += pieces[1];
    key += pieces[0];
    return key;
}

}  // namespace

FileConnection::FileConnection(IEncoder* listener, std::filesystem::path path, bool flushEachSend,
                               std::function<std::string()> dateText, std::function<bool()> replaceExisting)
    : listener(listener),
      configuredPath(std::move(path)),
      currentPath(configuredPath),
      flushEachSend(flushEachSend),
      dateText(std::move(dateText)),
      replaceExisting(std::move(replaceExisting)),
      stem(configuredPath.filename().stem().string()),
      extension(configuredPath.filename().extension().string()) {
    if (configuredPath.has_parent_path()) {
        std::filesystem::create_directories(configuredPath.parent_path());
    }
    if (!this->dateText) {
        openCurrentFile();
    }
    if (listener != nullptr) {
        listener->onClientConnect(*this);
    }
}

FileConnection::~FileConnection() {
    if (open.exchange(false) && listener != nullptr) {
        listener->onClientDisconnect(*this);
    }
}

void FileConnection::openCurrentFile() {
    file.close();
    file.clear();
    file.open(currentPath, std::ios::binary | std::ios::app);
}

void FileConnection::send(std::string_view data, DataType) {
    std::lock_guard lock(fileMutex);
    if (!open) {
        return;
    }
    if (dateText) {
        dateKey = dateKeyOf(dateText());
        if (!dateKey.empty() && !Halvorn::String::containsIgnoreCase(currentPath.filename().string(), dateKey)) {
            file.close();
            currentPath.replace_filename(stem + "_" + dateKey + extension);
            if (replaceExisting && replaceExisting()) {
                std::filesystem::remove(currentPath);
            }
            openCurrentFile();
        }
    }
    // No file yet (the configured name already carries the first date key) or an open that failed before:
    // try the current path again rather than lose the data.
    if (!file.is_open()) {
        openCurrentFile();
    }
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (flushEachSend) {
        file.flush();
    }
}

void FileConnection::close() {
    if (!open.exchange(false)) {
        return;
    }
    {
        std::lock_guard lock(fileMutex);
        file.close();
    }
    if (listener != nullptr) {
        listener->onClientDisconnect(*this);
    }
}

std::filesystem::path FileConnection::getCurrentPath() const {
    std::lock_guard lock(fileMutex);
    return currentPath;
}

}  // namespace Halvorn::SocketComms

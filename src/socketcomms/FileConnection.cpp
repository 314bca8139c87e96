#include "socketcomms/FileConnection.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <vector>

#include "core/AtomicFile.h"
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

// The lines of the text, each with its line end; a last piece without one is given `lineEnd`.
std::vector<std::string> splitLines(std::string_view text, std::string_view lineEnd) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.emplace_back(text);
            lines.back() += lineEnd;
            break;
        }
        lines.emplace_back(text.substr(0, end + 1));
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view withoutLineEnd(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The file's lines with the added lines merged in. Per key one line stays: the last one given (the added lines come
// after the file's), at the place of the file's last line of that key (a key new to the file takes its place among
// the added lines). Then the lines are put in key order, where a line without a key counts as the line before it.
std::string mergeLines(std::string_view existing, std::string_view added,
                       const std::function<std::string(std::string_view)>& keyOf) {
    const std::size_t firstEnd = added.find('\n');
    const std::string_view lineEnd = firstEnd != std::string_view::npos && firstEnd > 0 && added[firstEnd - 1] == '\r'
                                         ? std::string_view("\r\n")
                                         : std::string_view("\n");
    struct Line {
        std::string order;
        bool keyed = false;
        bool inFile = false;
        std::string text;
    };
    std::vector<Line> lines;
    for (const bool inFile : {true, false}) {
        std::string previousKey;
        for (std::string& text : splitLines(inFile ? existing : added, lineEnd)) {
            std::string key = keyOf(withoutLineEnd(text));
            const bool keyed = !key.empty();
            if (keyed) previousKey = key;
            lines.push_back({keyed ? std::move(key) : previousKey, keyed, inFile, std::move(text)});
        }
    }
    std::map<std::string, std::size_t> place;
    std::map<std::string, std::size_t> latest;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const Line& line = lines[index];
        if (!line.keyed) continue;
        latest[line.order] = index;
        const auto kept = place.find(line.order);
        if (line.inFile || kept == place.end() || !lines[kept->second].inFile) place[line.order] = index;
    }
    std::vector<Line> merged;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        Line& line = lines[index];
        if (!line.keyed) {
            merged.push_back(std::move(line));
        } else if (place.at(line.order) == index) {
            merged.push_back({line.order, true, line.inFile, lines[latest.at(line.order)].text});
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const Line& a, const Line& b) { return a.order < b.order; });
    std::string text;
    for (const Line& line : merged) text += line.text;
    return text;
}

}  // namespace

FileConnection::FileConnection(IEncoder* listener, std::filesystem::path path, bool flushEachSend,
                               std::function<std::string()> dateText, LineReplacement replacement)
    : listener(listener),
      configuredPath(std::move(path)),
      currentPath(configuredPath),
      flushEachSend(flushEachSend),
      dateText(std::move(dateText)),
      replacement(std::move(replacement)),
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
            openCurrentFile();
        }
    }
    if (replacement.active && replacement.key && replacement.active()) {
        mergeIntoCurrentFile(data);
        return;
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

void FileConnection::mergeIntoCurrentFile(std::string_view lines) {
    file.close();
    try {
        std::string existing;
        if (Core::InputFile input(currentPath, std::ios::binary); input) {
            existing.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
        }
        Core::writeFileAtomically(currentPath, mergeLines(existing, lines, replacement.key));
        openCurrentFile();
        return;
    } catch (const std::exception&) {
        // Appended below: out of place, but kept.
    }
    openCurrentFile();
    file.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    file.flush();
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

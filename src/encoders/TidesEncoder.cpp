#include "encoders/TidesEncoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "socketcomms/DataType.h"
#include "socketcomms/ScopeExit.h"

namespace Halvorn::Encoders {

namespace {

constexpr double degreesPerRadian = 57.29577951308232;
constexpr std::uint32_t kastoSolutionType = 2;
constexpr std::string_view sprintNoTide = "99999.99";
constexpr std::string_view lineEnd = "\r\n";
// A sample count of 0 and 17 empty fields: as many fields as a valid interval gives.
constexpr std::string_view invalidIntervalFields = ",0,,,,,,,,,,,,,,,,,";
constexpr const char* dayMonthYear = "%d/%m/%Y";

// Fixed-point text with the given decimals, independent of the locale.
std::string fixed(double value, int decimals) {
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return std::string(buffer.data(), result.ptr);
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

// Degrees with the given width, then minutes with four decimals (at least two integer digits). Minutes that round
// to 60 carry into the degrees, so the text always reads as a position.
std::string degreesAndMinutes(double degrees, std::size_t degreeWidth) {
    const double magnitude = std::fabs(degrees);
    double whole = std::floor(magnitude);
    double minutes = (magnitude - whole) * 60.0;
    if (minutes < 0.00005) {
        minutes = 0.0;
    }
    std::string minuteText = fixed(minutes, 4);
    if (minuteText.starts_with("60.")) {
        whole += 1.0;
        minuteText = fixed(0.0, 4);
    }
    return padded(fixed(whole, 0), degreeWidth) + padded(std::move(minuteText), 7);
}

void appendField(std::string& line, std::string_view field) {
    line += ',';
    line += field;
}

}  // namespace

TidesEncoder::TidesEncoder(TidesConfiguration configuration) : configuration(configuration) {}

void TidesEncoder::configure(const TidesConfiguration& newConfiguration) {
    std::lock_guard lock(mutex);
    configuration = newConfiguration;
}

void TidesEncoder::onTideInformation(const TideInformation& info) {
    std::lock_guard lock(mutex);
    if (configuration.isOnChange() && !info.isAtIntervalEnd()) {
        return;
    }
    // At most one line a second, whatever the solution rate.
    if (lastSentTime.valid && Core::GPSTime::secondsSince(info.getSolutionTime(), lastSentTime) < 1.0) {
        return;
    }
    lastSentTime = info.getSolutionTime();

    if (!storedRecord) {
        storedRecord = info;
        // Until the first interval closes, lines carry the end of the interval being filled. A record at an interval
        // end holds the statistics of the interval that ends with it, and keeps its own time: stamped with the next
        // end, its line would name an interval it does not describe, and that interval would be written twice.
        if (!configuration.isUpdateTimestamp() && !info.isAtIntervalEnd()) {
            storedRecord->setUTCTime(info.getNextIntervalEnd());
        }
    } else if (info.isAtIntervalEnd()) {
        storedRecord = info;
    }

    if (hasNoClients()) {
        return;
    }
    if (configuration.getFormat() == TidesOutputFormat::TideInfo && configuration.isOnChange() &&
        configuration.isFileOnChange()) {
        updateBacklog(info);
    }

    const Core::DateTime& time = configuration.isUpdateTimestamp() ? info.getUTCTime() : storedRecord->getUTCTime();
    dateText = info.getUTCTime().format(dayMonthYear);
    if (info.getStatus() == countdownStatus) {
        return;
    }
    const std::string line = configuration.getFormat() == TidesOutputFormat::Sprint
                                 ? buildSprintLine(time, *storedRecord, configuration.isFileTransport())
                                 : buildTideSentence(time, *storedRecord);
    sendAll(line, SocketComms::DataType::Text);
}

void TidesEncoder::updateBacklog(const TideInformation& info) {
    if (!info.hasDoodsonHeight()) {
        backlog.push_back(info);
        const std::uint32_t interval = std::max<std::uint32_t>(info.getAveragingInterval(), 1);
        const std::size_t limit = static_cast<std::size_t>(3600 / interval) * backlogHours;
        if (backlog.size() > limit) {
            backlog.pop_front();
        }
        return;
    }
    if (backlog.empty()) {
        return;
    }
    // While this is set the file output merges the lines it is sent into the file of their date, each taking the
    // place of the line written for its interval before; it must not stay set when a send fails, or later lines
    // would be merged too.
    flushingBacklog = true;
    SocketComms::ScopeExit done([this] {
        backlog.clear();
        flushingBacklog = false;
    });
    // One send per date (the backlog is in time order), so that each date's file is rewritten once.
    std::string lines;
    std::string linesDate;
    const auto sendLines = [&] {
        if (lines.empty()) return;
        dateText = linesDate;
        sendAll(lines, SocketComms::DataType::Text);
        lines.clear();
    };
    for (TideInformation& record : backlog) {
        record.setDoodsonHeight(info.getDoodsonHeight(), info.getDraft());
        const std::string sentence = buildTideSentence(record.getUTCTime(), record);
        if (sentence.empty()) continue;
        std::string date = record.getUTCTime().format(dayMonthYear);
        if (date != linesDate) {
            sendLines();
            linesDate = std::move(date);
        }
        lines += sentence;
    }
    sendLines();
}

std::string TidesEncoder::intervalKey(std::string_view line) {
    // "$talker,yyyymmdd,hh:mm:ss,...": the date and time fields.
    if (!line.starts_with('$')) return {};
    const std::size_t dateStart = line.find(',');
    if (dateStart == std::string_view::npos) return {};
    const std::string_view rest = line.substr(dateStart + 1);
    if (rest.size() < 17 || rest[8] != ',' || rest[11] != ':' || rest[14] != ':') return {};
    const auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view date = rest.substr(0, 8);
    const std::string_view time = rest.substr(9, 8);
    if (!digits(date) || !digits(time.substr(0, 2)) || !digits(time.substr(3, 2)) || !digits(time.substr(6, 2))) {
        return {};
    }
    return std::string(date) + " " + std::string(time);
}

std::string TidesEncoder::getDateText() const { return dateText; }

bool TidesEncoder::isFlushingBacklog() const { return flushingBacklog; }

std::optional<TideInformation> TidesEncoder::getStoredRecord() const {
    std::lock_guard lock(mutex);
    return storedRecord;
}

Core::GPSTime TidesEncoder::getLastSentTime() const {
    std::lock_guard lock(mutex);
    return lastSentTime;
}

std::size_t TidesEncoder::getBacklogSize() const {
    std::lock_guard lock(mutex);
    return backlog.size();
}

std::string TidesEncoder::buildSprintLine(const Core::DateTime& time, const TideInformation& record,
                                          bool fileTransport) {
    std::array<char, 32> stamp{};
    std::snprintf(stamp.data(), stamp.size(), "%02d,%02d,%02d,%02d,%d", time.hour, time.minute, time.day, time.month,
                  time.year);
    std::string line(stamp.data());
    if (record.isIntervalValid() && record.hasDoodsonHeight()) {
        appendField(line, formatTwoDecimals(-record.getMssTide()));
    } else {
        appendField(line, sprintNoTide);
    }
    if (!fileTransport) {
        appendChecksum(line);
    }
    line += lineEnd;
    return line;
}

std::string TidesEncoder::buildTideSentence(const Core::DateTime& time, const TideInformation& record) {
    std::string line = record.getSolutionType() == kastoSolutionType ? "$KastoTide" : "$VrelTide";
    appendField(line, time.format("%Y%m%d"));
    appendField(line, time.toString(2));
    appendField(line, std::to_string(record.getUpdateCounter()));
    appendField(line, std::to_string(record.getAveragingInterval()));
    if (!record.isIntervalValid()) {
        line += invalidIntervalFields;
    } else {
        const bool doodson = record.hasDoodsonHeight();
        appendField(line, std::to_string(record.getSampleCount()));
        appendField(line, formatLatitude(record.getPosition().getFirst() * degreesPerRadian));
        appendField(line, formatLongitude(record.getPosition().getSecond() * degreesPerRadian));
        for (const double value : {record.getMeanHeight(), record.getMeanSolutionHeightSD(), record.getHeightSD95(),
                                   record.getMinHeight(), record.getMaxHeight()}) {
            appendField(line, formatTwoDecimals(value));
        }
        appendField(line, doodson ? formatTwoDecimals(record.getDoodsonHeight()) : "");
        appendField(line, doodson ? formatTwoDecimals(record.getMssTide()) : "");
        for (const double value : {record.getGeoidTide(), record.getReferenceHeight(), record.getGeoidSeparation()}) {
            appendField(line, formatTwoDecimals(value));
        }
        appendField(line, doodson ? formatTwoDecimals(record.getDraft()) : "");
        appendField(line, doodson ? formatTwoDecimals(record.getAdjustedReferenceHeight()) : "");
        appendField(line, record.getGeoidModelName());
    }
    appendChecksum(line);
    line += lineEnd;
    return line;
}

std::string TidesEncoder::formatLatitude(double degrees) {
    return degreesAndMinutes(degrees, 2) + (degrees >= 0.0 ? ",N" : ",S");
}

std::string TidesEncoder::formatLongitude(double degrees) {
    return degreesAndMinutes(degrees, 3) + (degrees >= 0.0 ? ",E" : ",W");
}

void TidesEncoder::appendChecksum(std::string& line) {
    unsigned checksum = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        checksum ^= static_cast<unsigned char>(line[i]);
    }
    std::array<char, 4> text{};
    std::snprintf(text.data(), text.size(), "*%02X", checksum);
    line += text.data();
}

std::string TidesEncoder::formatTwoDecimals(double value) { return fixed(std::fabs(value) < 0.005 ? 0.0 : value, 2); }

}  // namespace Halvorn::Encoders

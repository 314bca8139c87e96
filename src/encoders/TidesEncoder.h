#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "encoders/TideInformation.h"
#include "encoders/TidesConfiguration.h"
#include "socketcomms/BaseEncoder.h"
#include "socketcomms/ISocketConnection.h"

namespace Halvorn::Encoders {

// A tides output: turns the tides processor's record of each solution epoch into SPRINT lines or TideInfo
// sentences (text ended by CR LF) for every client of its transport.
//
// A file output sending TideInfo on change holds the interval records that came before the first Doodson value
// and writes them again, completed with it, once it arrives: one send of lines per date, while isFlushingBacklog is
// true, and the file output merges them into the file of that date, where each takes the place of the line its
// interval had (intervalKey), so that every interval stands once, in time order, with the lines before kept.
//
// Locks: onTideInformation and configure take the encoder's mutex and send under it. getDateText and
// isFlushingBacklog take none: the file output asks them from within its send, on the thread that holds it.
class TidesEncoder : public SocketComms::BaseEncoder {
public:
    // While the tides processor reports this status nothing is sent.
    static constexpr std::string_view countdownStatus = "Countdown";
    // The backlog keeps at most this many hours of interval records.
    static constexpr std::uint32_t backlogHours = 40;

    explicit TidesEncoder(TidesConfiguration configuration);
    ~TidesEncoder() override = default;
    TidesEncoder(const TidesEncoder&) = delete;
    TidesEncoder& operator=(const TidesEncoder&) = delete;

    // Applies from the next record on.
    void configure(const TidesConfiguration& newConfiguration);
    // One solution epoch's record: decides whether a line is due and sends it to every client.
    void onTideInformation(const TideInformation& info);

    // The date of the latest record as day/month/year (31/01/2024); empty before the first one.
    std::string getDateText() const;
    bool isFlushingBacklog() const;

    // The requests of clients are not read.
    void onClientReceived(std::string_view, SocketComms::ISocketConnection&) override {}

    // Hour, minute, day, month, year and the negated MSS tide (99999.99 without one), with its checksum unless
    // the line goes to a file, then CR LF.
    static std::string buildSprintLine(const Core::DateTime& time, const TideInformation& record, bool fileTransport);
    // The TideInfo sentence with its checksum and CR LF; an invalid interval gives a sample count of 0 and empty
    // fields, as many as a valid one has.
    static std::string buildTideSentence(const Core::DateTime& time, const TideInformation& record);
    // The interval a TideInfo sentence (given without its line end) stands for: its date and time fields as
    // "yyyymmdd hh:mm:ss", which sort in time order; empty for any other line.
    static std::string intervalKey(std::string_view line);
    // Degrees and minutes (ddmm.mmmm / dddmm.mmmm), a comma and the hemisphere.
    static std::string formatLatitude(double degrees);
    static std::string formatLongitude(double degrees);
    // "*" and the XOR of every character after the first, as two upper-case hexadecimal digits.
    static void appendChecksum(std::string& line);
    // Two decimals in the C locale; a magnitude below 0.005 is 0.00, never -0.00.
    static std::string formatTwoDecimals(double value);

    // For tests: the record the lines are built from, and the epoch last considered.
    std::optional<TideInformation> getStoredRecord() const;
    Core::GPSTime getLastSentTime() const;
    std::size_t getBacklogSize() const;

private:
    // Lock held: the backlog mode of a TideInfo file output on change.
    void updateBacklog(const TideInformation& info);

    mutable std::mutex mutex;
    TidesConfiguration configuration;
    std::optional<TideInformation> storedRecord;
    Core::GPSTime lastSentTime;
    std::deque<TideInformation> backlog;
    std::string dateText;
    bool flushingBacklog = false;
};

}  // namespace Halvorn::Encoders

#pragma once

#include <cstdint>

namespace Halvorn::Encoders {

// The sentence a tides output sends.
enum class TidesOutputFormat : std::uint32_t { Sprint = 0, TideInfo = 1 };

// The settings of one tides output, built by the configuration from its output element. A default record
// sends SPRINT lines every epoch.
class TidesConfiguration {
public:
    // Send only at the ends of the averaging interval.
    bool isOnChange() const { return onChange; }
    void setOnChange(bool value) { onChange = value; }

    TidesOutputFormat getFormat() const { return format; }
    void setFormat(TidesOutputFormat value) { format = value; }

    // On-change output to a file.
    bool isFileOnChange() const { return fileOnChange; }
    void setFileOnChange(bool value) { fileOnChange = value; }

    // SPRINT output to a file.
    bool isFileTransport() const { return fileTransport; }
    void setFileTransport(bool value) { fileTransport = value; }

    // Sentences carry the current epoch's time instead of the interval's.
    bool isUpdateTimestamp() const { return updateTimestamp; }
    void setUpdateTimestamp(bool value) { updateTimestamp = value; }

    bool operator==(const TidesConfiguration&) const = default;

private:
    bool onChange = false;
    TidesOutputFormat format = TidesOutputFormat::Sprint;
    bool fileOnChange = false;
    bool fileTransport = false;
    bool updateTimestamp = false;
};

}  // namespace Halvorn::Encoders

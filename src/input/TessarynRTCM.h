#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "codecs/rtcm/RTCMMessage.h"
#include "codecs/rtcm/RTCMMessageManager.h"
#include "core/GNSSTime.h"
#include "gnssdata/CorrectionLink.h"
#include "gnssdata/SVIdentifier.h"
#include "input/MessageGuard.h"
#include "output/IOutputManager.h"
#include "receivers/IConnector.h"
#include "socketcomms/NullMessageManager.h"
#include "socketcomms/SplitMessageManager.h"

namespace Trelmar::Input {

// The RTCM version 2 correction input of one correction link: it records in the link model when data and
// corrections last arrived, for the link, for each reference station of its station service and for each satellite
// of its PPP services; the output manager derives correction ages and time-outs from these times.
//
// The NovAtel data input holds one, built for the link that is current when the data input is made, and hands it
// the RTCM messages the receiver forwards inside its raw correction log. Everything runs on the caller's thread;
// each change of the link model is made under the output manager's lock, taken around that single update.
class TessarynRTCM : public IConnector {
public:
    // Raised when the link is lost while it is the current one, resolved by its next message.
    static constexpr std::int32_t correctionLinkLostEvent = 101;
    // The correction source that type-44 corrections are credited to.
    static constexpr std::int32_t type44SourceId = -1;

    // The output manager is not owned and must outlive the connector.
    TessarynRTCM(Output::IOutputManager* context, std::uint64_t linkUid);
    ~TessarynRTCM() override = default;
    TessarynRTCM(const TessarynRTCM&) = delete;
    TessarynRTCM& operator=(const TessarynRTCM&) = delete;

    // The manager a transport would feed: the RTCM framer first, then the raw bytes.
    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &splitManager; }
    void onDisconnected() override;

    // One block of raw bytes: stamps the time of the link's latest data.
    void onRawData(std::span<const std::byte> bytes);
    // One checked message. Throws what the decoders throw (InvalidMessage for a short message) and
    // std::out_of_range when the output manager has no link with this connector's uid and the message type needs
    // it; the times of the message are stamped before either.
    void onRTCMMessage(const Halvorn::RTCM::RTCMMessage& message);

    std::uint64_t getLinkUid() const { return linkUid; }

    // The time of a message whose Z-count (seconds into the hour) is z, given the engine's time now: in the hour of
    // now, or the hour before when z lies later in the hour; a message less than 10 s ahead of now counts in the
    // current hour.
    static Halvorn::Core::GPSTime messageTime(double zCount, const Halvorn::Core::GPSTime& now);

private:
    // The first configured link with this connector's uid, under the output manager's lock.
    void stampLinkTime(const Halvorn::Core::GPSTime& time, bool decoded);
    // Types 1, 9, 3 and 31.
    void updateStation(const Halvorn::RTCM::RTCMMessage& message, const Halvorn::Core::GPSTime& time);
    // PPP service `service` of the link, when the link carries it.
    void updateCorrections(std::int32_t service, std::int32_t kind,
                           const std::vector<Halvorn::Constellations::SVIdentifier>& satellites,
                           const Halvorn::Core::GPSTime& time, std::int32_t source, bool clearFirst);
    void updateClockCorrections(const Halvorn::RTCM::RTCMMessage& message, std::int32_t service,
                                const Halvorn::Core::GPSTime& time);
    void updateOrbitCorrections(const Halvorn::RTCM::RTCMMessage& message, std::int32_t service,
                                const Halvorn::Core::GPSTime& time);
    void updateType44(const Halvorn::RTCM::RTCMMessage& message, const Halvorn::Core::GPSTime& time);

    Output::IOutputManager* context;
    const std::uint64_t linkUid;
    const std::int32_t sourceId = type44SourceId;
    Halvorn::RTCM::RTCMMessageManager rtcmManager;
    Halvorn::SocketComms::NullMessageManager nullManager;
    Halvorn::SocketComms::SplitMessageManager splitManager;
    MessageGuard guard;
    boost::signals2::scoped_connection messageConnection;
    boost::signals2::scoped_connection dataConnection;
};

}  // namespace Trelmar::Input

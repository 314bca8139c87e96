/*
 * Drives the NovAtel decoders with one message and turns broken promises into crashes a fuzzer can
 * see. The message's id selects a decoder in `decode`, and two further decoders then run whatever
 * the id was. InvalidMessage is swallowed as a proper refusal, while any other exception leaves
 * `decode` and reaches the caller. Lists in the results go through `checkFits`, which aborts when
 * the entries could not have come from the bytes at hand. `decodedIds` is separate from the
 * switch, so a newly supported id has to be added to both.
 */
#pragma once

// Hands a NovAtel message to the status, INS, L-band, tracking, solution or beam-table decoder of its id, the
// solution with both receiver layouts. Decoders may refuse a message only with InvalidMessage, and no list
// they return holds more entries than the frame's bytes can carry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/novatel/INSLBandDecoders.h"
#include "codecs/novatel/NBFMessage.h"
#include "codecs/novatel/ReceiverStatusDecoders.h"
#include "codecs/novatel/SolutionDecoders.h"
#include "core/Exceptions.h"

namespace Halvorn::NovAtel::FuzzSupport {

// Every id the decoders below read, for the fuzzer to pick from.
inline constexpr std::array<std::uint16_t, 48> decodedIds{
    interfaceModeMessageId,
    logListMessageId,
    rxStatusMessageId,
    antennaPowerMessageId,
    rtkSourceMessageId,
    ppsControlMessageId,
    sbasControlMessageId,
    ggaQualityMessageId,
    nmeaTalkerMessageId,
    headingOffsetMessageId,
    softLoadStatusMessageId,
    setTimeBaseMessageId,
    ipConfigMessageId,
    dnsConfigMessageId,
    serialConfigMessageId,
    icomConfigMessageId,
    ntripConfigMessageId,
    raimModeMessageId,
    ipStatusMessageId,
    trackSVMessageId,
    serialProtocolMessageId,
    pppSourceMessageId,
    assignLBandBeamMessageId,
    elevationCutoffMessageId,
    nmeaFormatMessageId,
    itSpectralAnalysisMessageId,
    itProgFiltConfigMessageId,
    itFrontEndModeMessageId,
    ntripStatusMessageId,
    luaStatusMessageId,
    modeLog2288MessageId,
    spoofingDetectionConfigurationMessageId,
    spoofingDetectionModeMessageId,
    skCalibrateStatusMessageId,
    ptpModeMessageId,
    ptpProfileMessageId,
    ptpTimescaleMessageId,
    insAttitudeMessageId,
    lbandTrackStatMessageId,
    insPVAXMessageId,
    lbandBeamTableMessageId,
    halvornRawRTCMDataMessageId,
    halvornStatusMessageId,
    powerSpectralDensityMessageId,
    itDetectStatusMessageId,
    radioStatusMessageId,
    satelliteSignalsMessageId,
    positionSolutionMessageId,
};

// Aborts when a list holds more entries of at least `entrySize` wire bytes than the message has bytes.
template <typename List>
void checkFits(const List& list, std::size_t entrySize, const NBFMessage& message) {
    // The limit is the size of the message, not a count stated inside it, so a decoder that trusts
    // a wild count is caught. With 32-byte entries a 100-byte message may give 3 (96 bytes), while
    // 4 (128 bytes) abort. An abort, unlike an exception, cannot be swallowed by the handlers in
    // `decode`. An empty list passes.
    if (list.size() * entrySize > message.getBytes().size()) {
        std::abort();
    }
}

// A refusal by the decoder of the id does not end the call: the two decoders after the switch
// still get the same message.
inline void decode(NBFMessage& message) {
    // This block covers the switch alone, and catches only InvalidMessage. Something like
    // `std::bad_alloc` or `std::out_of_range` from a decoder passes through, unless it derives
    // from InvalidMessage, and so shows up as a failure.
    try {
        switch (message.getMessageId()) {
            // Where a result is cast to void, running the decoder is the whole test: it must
            // return or refuse, and the values it read are not examined.
            case interfaceModeMessageId:
                (void)decodeINTERFACEMODE(message);
                break;
            case logListMessageId:
                // The second argument is the least number of wire bytes one entry takes. Setting
                // it above the real size would abort on good messages, and setting it too low only
                // loosens the check.
                checkFits(decodeLOGLIST(message), 32, message);
                break;
            case antennaPowerMessageId:
                (void)decodeANTENNAPOWER(message);
                break;
            case rtkSourceMessageId:
                (void)decodeRTKSOURCE(message);
                break;
            case ppsControlMessageId:
                (void)decodePPSCONTROL(message);
                break;
            case sbasControlMessageId:
                (void)decodeSBASCONTROL(message);
                break;
            case ggaQualityMessageId:
                checkFits(decodeGGAQUALITY(message), 8, message);
                break;
            case nmeaTalkerMessageId:
                (void)decodeNMEATALKER(message);
                break;
            case headingOffsetMessageId:
                (void)decodeHEADINGOFFSET(message);
                break;
            case softLoadStatusMessageId:
                (void)decodeSOFTLOADSTATUS(message);
                break;
            case setTimeBaseMessageId:
                // Only the `systems` list of this result is measured; its other contents are not
                // looked at.
                checkFits(decodeSETTIMEBASE(message).systems, 8, message);
                break;
            case ipConfigMessageId:
                (void)decodeIPCONFIG(message);
                break;
            case dnsConfigMessageId:
                checkFits(decodeDNSCONFIG(message), 4, message);
                break;
            case serialConfigMessageId:
                (void)decodeSERIALCONFIG(message);
                break;
            case ntripConfigMessageId:
                (void)decodeNTRIPCONFIG(message);
                break;
            case raimModeMessageId:
                (void)decodeRAIMMODE(message);
                break;
            case ipStatusMessageId: {
                // The result is kept because it has two lists to check. Each is measured alone
                // against the whole message, so 12 interfaces (192 bytes) and 50 servers (200
                // bytes) both pass for a 200-byte message, although together they exceed it.
                const IPStatusLog log = decodeIPSTATUS(message);
                checkFits(log.interfaces, 16, message);
                checkFits(log.dnsServers, 4, message);
                break;
            }
            case trackSVMessageId:
                (void)decodeTRACKSV(message);
                break;
            case serialProtocolMessageId:
                (void)decodeSERIALPROTOCOL(message);
                break;
            case pppSourceMessageId:
                (void)decodePPPSOURCE(message);
                break;
            case assignLBandBeamMessageId:
                (void)decodeASSIGNLBANDBEAM(message);
                break;
            case elevationCutoffMessageId:
                (void)decodeELEVATIONCUTOFF(message);
                break;
            case nmeaFormatMessageId:
                (void)decodeNMEAFORMAT(message);
                break;
            case itSpectralAnalysisMessageId:
                (void)decodeITSPECTRALANALYSIS(message);
                break;
            case itProgFiltConfigMessageId:
                (void)decodeITPROGFILTCONFIG(message);
                break;
            case itFrontEndModeMessageId:
                (void)decodeITFRONTENDMODE(message);
                break;
            case ntripStatusMessageId:
                checkFits(decodeMessage2075(message), 24, message);
                break;
            case luaStatusMessageId:
                (void)decodeLUASTATUS(message);
                break;
            case modeLog2288MessageId:
                (void)decodeMessage2288(message);
                break;
            case spoofingDetectionConfigurationMessageId:
                (void)decodeSpoofingDetectionConfiguration(message);
                break;
            case spoofingDetectionModeMessageId:
                (void)decodeSpoofingDetectionMode(message);
                break;
            case skCalibrateStatusMessageId:
                checkFits(decodeSKCALIBRATESTATUS(message).entries, 20, message);
                break;
            case ptpModeMessageId:
                (void)decodePTPMODE(message);
                break;
            case ptpProfileMessageId:
                (void)decodePTPPROFILE(message);
                break;
            case ptpTimescaleMessageId:
                (void)decodePTPTIMESCALE(message);
                break;
            case insAttitudeMessageId:
                (void)decodeINSATT(message);
                break;
            case insPVAXMessageId:
                (void)decodeINSPVAX(message);
                break;
            case lbandTrackStatMessageId:
                checkFits(decodeLBANDTRACKSTAT(message), 60, message);
                break;
            case itDetectStatusMessageId:
                checkFits(decodeITDETECTSTATUS(message), 36, message);
                break;
            case powerSpectralDensityMessageId:
                // Samples take 2 bytes each, so a 300-byte message can account for at most 150 of
                // them.
                checkFits(decodeITPSDFINAL(message).samples, 2, message);
                break;
            case halvornRawRTCMDataMessageId:
                // At one byte an entry, this says that the data handed back cannot be longer than
                // the message it came in.
                checkFits(decodeHALVORNRAWRTCMDATA(message), 1, message);
                break;
            case halvornStatusMessageId:
                (void)decodeHALVORNSTATUS(message);
                break;
            case radioStatusMessageId:
                (void)decodeMessage2465(message);
                break;
            case lbandBeamTableMessageId:
                checkFits(decodeLBANDBEAMTABLE(message), 32, message);
                break;
            case satelliteSignalsMessageId: {
                // The log is held in a local because its lists are nested: the satellites are
                // checked first, then the signals of each one.
                const SatelliteSignalsLog log = decodeSatelliteSignals(message);
                checkFits(log.satellites, 24, message);
                for (const TrackedSatellite& satellite : log.satellites) {
                    // Each satellite's signals are compared with the whole message separately; the
                    // total over all satellites is not summed.
                    checkFits(satellite.signals, 8, message);
                }
                break;
            }
            case positionSolutionMessageId:
                // The same message is decoded once for each receiver layout, since nothing here
                // tells which of the two it was written in.
                for (const std::uint32_t kind : {0U, 1U}) {
                    // The inner handler keeps a refusal of layout 0 from skipping layout 1. With
                    // the outer one alone, the first refusal would leave the loop.
                    try {
                        const PositionSolutionLog log = decodeSolution(message, kind);
                        // Station ids are listed one by one at 4 bytes each, so the plain check
                        // fits them. The used satellites below need their own limit, because one
                        // system entry stands for many of them.
                        checkFits(log.stationIds, 4, message);
                        // At most 64 satellites per 12-byte system entry.
                        if (log.usedSatellites.size() * 12 > 64 * message.getBytes().size()) {
                            // Both sides are multiplied out, so no division rounds the limit. For
                            // a 120-byte message, 640 satellites give 7680 on each side and pass,
                            // while 641 abort.
                            std::abort();
                        }
                    } catch (const Core::Exceptions::InvalidMessage&) {
                    }
                }
                break;
            // The receiver status and ICOM configuration ids have no case above, so they come
            // through here and are decoded by the calls after the switch. Unknown ids take the
            // same way.
            default:
                break;
        }
    } catch (const Core::Exceptions::InvalidMessage&) {
    }
    // These two read any id, as their callers dispatch them by other means.
    try {
        (void)decodeRXSTATUS(message);
    } catch (const Core::Exceptions::InvalidMessage&) {
    }
    // A block of its own, so that a message refused as a receiver status is still tried as an ICOM
    // configuration.
    try {
        (void)decodeICOMCONFIG(message);
    } catch (const Core::Exceptions::InvalidMessage&) {
    }
}

}  // namespace Halvorn::NovAtel::FuzzSupport

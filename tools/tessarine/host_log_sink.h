#pragma once

// The log sink of the tool: prints each driver record with its level and keeps the last failure
// or warning per video input, so that the status line and the summary can name it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tessarine/host_log.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

// Record levels as the driver sends them.
enum : uint8_t {
    kLogFailure = 1,
    kLogWarning = 2,
    kLogInformation = 3,
    kLogDebug = 5,  // shown only with trace
    kLogDriverOpened = 100,
};

// What a video input's stream lost so far, as the driver last reported it.
struct StreamLoss {
    uint64_t packetsLost = 0;
    uint64_t framesDropped = 0;
};

// Reads the driver's loss record "...: RTP packets lost N, frames dropped D for DEVICE".
bool ParseLossRecord(std::string_view text, StreamLoss& loss);

// "HH:MM:SS.mmm" of the local time now: the time of a printed record or event.
std::string TimeOfDay();

// "error", "warning", "info", "opened", or "level N".
std::string LevelName(unsigned level);

// A record's text in plain words: without the qualified method that begins it
// ("velmora::CBaseCameraChannel::SetCameraState: ") or the configuration logic's "!CRIA-CFIA! - ",
// and a request of more than 100 bytes without its query ("/cgi-bin/admin/setparam.cgi?...").
std::string PlainLogText(std::string_view text);

// The video input a record is about: records name an input of a video server as
// "(channel N)". With one input every record is about input 0. -1 when no input is named.
int InputOfLogText(std::string_view text, uint32_t inputCount);

class HostLogSink : public ip::IHostLogSink {
  public:
    using Printer = std::function<void(const std::string& line)>;

    // Prints records up to `maxLevel` (1 failures only, 2 with warnings, 3 everything; 0 none);
    // the driver-opened record counts as information. Below 3 the records are printed in plain
    // words (PlainLogText), from 3 on as the driver wrote them.
    HostLogSink(Printer printer, unsigned maxLevel, uint32_t inputCount);

    void Post(ip::CDebugInfoIf* record) override;

    // The last failure or warning about an input, or about the device as a whole (-1), in plain
    // words; empty when none.
    std::string LastError(int input) const;
    // Why the last RTSP session of an input (or of the device, -1) failed, as the driver reported
    // it: "RTSP session with device HOST:PORT failed: CAUSE"; empty when none was reported.
    std::string SessionFailure(int input) const;
    uint64_t FailureCount() const { return m_failures.load(); }
    uint64_t WarningCount() const { return m_warnings.load(); }
    // The last loss the driver reported for an input; zeros when none.
    StreamLoss Loss(int input) const;
    // Every record's text so far (for callers that look for a particular message).
    std::vector<std::string> Texts() const;

  private:
    Printer m_printer;
    const unsigned m_maxLevel;
    const uint32_t m_inputCount;
    std::atomic<uint64_t> m_failures{0};
    std::atomic<uint64_t> m_warnings{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lastErrors;  // per input
    std::string m_lastDeviceError;
    std::vector<std::string> m_sessionFailures;  // per input
    std::string m_deviceSessionFailure;
    std::vector<StreamLoss> m_losses;  // per input
    std::vector<std::string> m_texts;
};

}  // namespace tessarine::tool

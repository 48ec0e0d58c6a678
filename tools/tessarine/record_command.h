#pragma once

// The record command: opens a device through the driver, records its video inputs to files, and
// reports what it wrote. The demo records through the same code.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio_file_sink.h"
#include "console.h"
#include "frame_writer.h"
#include "host_log_sink.h"
#include "host_video_sink.h"
#include "record_options.h"
#include "stop_signal.h"

namespace tessarine::tool {

struct InputReport {
    uint32_t input = 0;
    std::string path;                // the (first) file; empty when none was kept
    std::vector<std::string> files;  // a container recording's files, in order
    std::string audioNote;           // why a container recording holds no audio, when it does not
    FileFormat format = FileFormat::H264AnnexB;
    bool started = false;     // StartChannel reported true
    bool hasChannel = false;  // the driver made a channel for it
    InputCounters counters;
    uint64_t fileBytes = 0;       // the size of its files
    uint64_t audioFileBytes = 0;  // of its audio file (--format raw)
    std::string lastError;
    std::string lastState;       // the channel's state when recording stopped, as the status line names it
    std::string sessionFailure;  // why the driver's last RTSP session failed, when it said
    bool audio = false;          // its audio input was to be recorded
    AudioCounters audioCounters;
    StreamLoss loss;  // as the driver last reported it
};

struct RecordReport {
    std::string device;     // host:port
    std::string stream;     // "H.264", ...
    double seconds = 0;     // the longest input's recording: its pictures' length
    double runSeconds = 0;  // from the start of the inputs to the stop, connecting included
    bool interrupted = false;
    std::vector<InputReport> inputs;
    int exitCode = 0;
    std::string failure;  // one line when exitCode is not 0
    uint64_t framesNotReleased = 0;
    bool overUdp = false;  // RTP came over UDP as the tool set it up (not --host-dir's settings)
};

// Above this share of frames dropped (percent) the summary of a recording over UDP suggests TCP.
inline constexpr double kSuggestTcpPercent = 2.0;

// One recording, step by step: Probe checks the device (with --discover it asks the device what it
// is, for the stream type, inputs, model and host parameters), Open loads the library, makes the
// files and opens the driver, StartInputs starts a channel per input, Run records until the
// duration, a stop request, a write failure or the frame time-out, Stop ends the channels and the
// files, and Summary gives the exit code. A step that fails returns false with the code and the
// reason in the report; the later steps are then not to be called, but the session still closes
// what it opened (the driver first, then the host objects it used). RunAll does the steps in order.
class CRecordSession {
  public:
    // The password is already obtained; the options, console, stop signal and report must outlive
    // the session. The log and the status lines go to the console.
    CRecordSession(const RecordOptions& options, const std::string& password, Console& console,
                   StopSignal& stop, RecordReport& report);
    ~CRecordSession();
    CRecordSession(const CRecordSession&) = delete;
    CRecordSession& operator=(const CRecordSession&) = delete;

    bool Probe();
    bool Open();
    bool StartInputs();
    void Run();
    void Stop();
    int Summary();

    int RunAll();

  private:
    struct Impl;
    // Probe's part with --discover: the capability query, and the device options it completes.
    bool AskDevice();
    // Without --rtsp-port or parameter 3: the RTSP port the device names.
    void LearnRtspPort();
    // True once every input with a channel has a refusal as its session failure.
    bool AllRefused();
    bool IsRefusal(const std::string& failure);
    std::string StreamConfigurationAdvice(const std::string& failure);
    bool Fail(int code, std::string failure);
    bool CloseDriver(int code, std::string failure);
    std::vector<std::string> Refresh();
    void StopAudio();

    const RecordOptions& m_options;
    const std::string& m_password;
    Console& m_console;
    StopSignal& m_stop;
    RecordReport& m_report;
    std::unique_ptr<Impl> m_impl;
    bool m_audioWriteFailed = false;
};

// Records as the options say: CRecordSession::RunAll. The caller prints the report (FormatSummary)
// and the failure.
int Record(const RecordOptions& options, const std::string& password, Console& console, StopSignal& stop,
           RecordReport& report);

// What the user can do about the cause of a failed RTSP session as the driver words it; empty
// when there is no advice for it.
std::string SessionFailureAdvice(const std::string& failure);

// What a failed RTSP session's cause (as HostLogSink::SessionFailure gives it) says about waiting on:
// a refusal that another try gets again (no such stream, a refused login, transport or stream
// configuration), no connection to the RTSP port (a refusal when the port is closed, which only
// a look at the port tells), or a failure that may pass (no answer, a reset, a 5xx).
enum class SessionFailureKind { MayPass, Refusal, NoConnection };
SessionFailureKind ClassifySessionFailure(std::string_view failure);
// The address in "no connection to the RTSP port HOST:PORT"; false when the text holds none.
bool NoConnectionAddress(std::string_view failure, std::string& host, uint16_t& port);
// True when the RTSP server refused the login (401 after the credentials were sent).
bool IsRtspLoginRefusal(std::string_view failure);

// What to say about a refused stream configuration, from the picture sizes the device offers
// (its capability_videoin_resolution, comma-separated; empty when unknown) and the size asked for.
std::string PictureSizeAdvice(const std::string& offered, uint32_t width, uint32_t height);

// True for the models that need the older parameter set (--older-firmware).
bool IsOlderModel(const std::string& model);
// The length of an input's recording: its files' pictures (a container), or its frames at their
// average rate (an elementary stream).
double RecordedSeconds(const InputCounters& counters, bool raw);
// The summary line of an input's audio.
std::string FormatAudioSummary(const InputReport& input);

// The summary after a recording, several lines.
std::string FormatSummary(const RecordReport& report);

// Makes the folder and its parents; false with the reason. `created`, when given, gets the folders
// it made, parents first.
bool MakeDirectories(const std::string& path, std::string& error,
                     std::vector<std::string>* created = nullptr);
// Removes the folders (as MakeDirectories lists them) that are still empty, deepest first; stops at
// the first one that is not.
void RemoveEmptyDirectories(const std::vector<std::string>& created);

// The record command from its arguments; returns the exit code.
int RunRecordCommand(const std::vector<std::string>& args);

}  // namespace tessarine::tool

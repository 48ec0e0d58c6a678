// The control language of the simulated device: one command per line, one reply line per command,
// beginning with "OK" or "ERR". The command line tool reads it from stdin and from its control port;
// tests may call Camera::Execute directly. The table below is the list that "help" and camsim --help print.

#include <cstdlib>
#include <sstream>

#include "camsim/camera.h"

namespace tessarine::camsim {

namespace {

// Takes one to nine decimal digits and nothing else, so a sign or a hex prefix fails. The largest
// value, 999999999, fits in 32 bits, so the callers' casts to unsigned lose nothing. On failure
// `out` keeps its value.
bool ParseNumber(const std::string& text, unsigned long& out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

// strtod must use up the whole text, so "0.1x" fails at the x. Empty text needs its own test,
// because strtod then also stops at the terminator. NaN fails both range comparisons. `out` is
// written even when the result is false.
bool ParseShare(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && out >= 0.0 && out <= 1.0;
}

// The return value says whether the word was understood, `out` says which way it points: "off"
// returns true with `out` false. The comma expressions do both in one statement.
bool ParseSwitch(const std::string& text, bool& out) {
    if (text == "on" || text == "1" || text == "true")
        return out = true, true;
    if (text == "off" || text == "0" || text == "false")
        return (out = false), true;
    return false;
}

std::string Rest(std::istream& in) {
    std::string rest;
    std::getline(in, rest);
    const size_t start = rest.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : rest.substr(start);
}

std::string Ports(Camera& cam, std::istream&) {
    return "OK http=" + std::to_string(cam.HttpPort()) + " rtsp=" + std::to_string(cam.RtspPort()) +
           " https=" + std::to_string(cam.HttpsPort());
}

std::string Get(Camera& cam, std::istream& in) {
    std::string a;
    in >> a;
    auto v = cam.Param(a);
    return v ? "OK " + *v : "ERR unknown parameter " + a;
}

std::string Set(Camera& cam, std::istream& in) {
    std::string a;
    in >> a;
    if (a.empty())
        return "ERR usage: set NAME VALUE";
    cam.SetParam(a, Rest(in));
    return "OK";
}

std::string Params(Camera& cam, std::istream& in) {
    std::string a;
    in >> a;
    std::string out = "OK";
    for (const auto& [name, value] : cam.Params()) {
        if (name.compare(0, a.size(), a) == 0)
            out += " " + name + "='" + value + "'";
    }
    return out;
}

std::string Requests(Camera& cam, std::istream& in) {
    std::string a;
    in >> a;
    if (a == "clear") {
        cam.ClearRequests();
        return "OK";
    }
    std::string out = "OK";
    for (const auto& r : cam.Requests(true))
        out += " [" + std::to_string(r.status) + " " + r.target + "]";
    return out;
}

std::string RtspRequests(Camera& cam, std::istream& in) {
    std::string a;
    in >> a;
    if (a == "clear") {
        cam.ClearRtspRequests();
        return "OK";
    }
    std::string out = "OK";
    for (const auto& r : cam.RtspRequests(true))
        out += " [" + std::to_string(r.status) + " " + r.method + " " + r.uri + "]";
    return out;
}

std::string Input(Camera& cam, std::istream& in) {
    std::string a, b;
    unsigned long n = 0;
    bool on = false;
    in >> a >> b;
    if (!ParseNumber(a, n) || !ParseSwitch(b, on) || n >= cam.GetDevice().Profile().digitalInputs)
        return "ERR usage: input N on|off";
    cam.SetInput(static_cast<unsigned>(n), on);
    return "OK";
}

std::string Output(Camera& cam, std::istream& in) {
    std::string a;
    unsigned long n = 0;
    in >> a;
    if (!ParseNumber(a, n) || n >= cam.GetDevice().Profile().digitalOutputs)
        return "ERR usage: output N";
    return cam.Output(static_cast<unsigned>(n)) ? "OK 1" : "OK 0";
}

std::string Ptz(Camera& cam, std::istream& in) {
    std::string a;
    unsigned long n = 0;
    in >> a;
    if (!a.empty() && !ParseNumber(a, n))
        return "ERR usage: ptz [CHANNEL]";
    const PtzState p = cam.Ptz(static_cast<unsigned>(n));
    std::ostringstream out;
    out << "OK pan=" << p.pan << " tilt=" << p.tilt << " zoom=" << p.zoom << " vx=" << p.vx << " vy=" << p.vy
        << " vs=" << p.vs << " zooming=" << p.zooming << " focus=" << p.focus << " iris=" << p.iris
        << " commands=" << p.commands << " last=" << p.lastCommand;
    return out.str();
}

std::string Media(Camera& cam, std::istream& in) {
    std::string a;
    bool on = false;
    in >> a;
    if (!ParseSwitch(a, on))
        return "ERR usage: media on|off";
    cam.StopMedia(!on);
    return "OK";
}

std::string Drop(Camera& cam, std::istream& in) {
    std::string a, b;
    double share = 0;
    in >> a >> b;
    int nalType = -1;
    if (!b.empty()) {
        char* end = nullptr;
        const long type = b.rfind("nal=", 0) == 0 ? std::strtol(b.c_str() + 4, &end, 10) : -1;
        if (!end || *end != '\0' || b.size() == 4 || type < 0 || type > 31)
            return "ERR usage: drop SHARE (0..1) [nal=TYPE (0..31)]";
        nalType = static_cast<int>(type);
    }
    if (!ParseShare(a, share))
        return "ERR usage: drop SHARE (0..1) [nal=TYPE (0..31)]";
    cam.SetDropShare(share, nalType);
    return "OK";
}

std::string Reorder(Camera& cam, std::istream& in) {
    std::string a;
    double share = 0;
    in >> a;
    if (!ParseShare(a, share))
        return "ERR usage: reorder SHARE (0..1)";
    cam.SetReorderShare(share);
    return "OK";
}

std::string Bye(Camera& cam, std::istream&) {
    cam.SendBye();
    return "OK";
}

std::string Stray(Camera& cam, std::istream& in) {
    std::string a, count, size, source = "127.0.0.1";
    in >> a >> count >> size >> source;
    unsigned long n = 0, c = 1, s = 200;
    if (!ParseNumber(a, n) || n == 0 || n > 65535 || (!count.empty() && !ParseNumber(count, c)) ||
        (!size.empty() && !ParseNumber(size, s))) {
        return "ERR usage: stray PORT [COUNT] [SIZE] [SOURCE]";
    }
    return cam.SendStray(static_cast<uint16_t>(n), static_cast<unsigned>(c), static_cast<unsigned>(s), source)
               ? "OK"
               : "ERR cannot send (SOURCE must be a 127.x.y.z address)";
}

std::string Logins(Camera& cam, std::istream& in) {
    std::string a;
    in >> a;
    if (a != "refuse" && a != "accept")
        return "ERR usage: logins refuse|accept";
    cam.RefuseLogins(a == "refuse");
    return "OK";
}

std::string Delay(Camera& cam, std::istream& in) {
    std::string a, b;
    unsigned long m = 0;
    in >> a >> b;
    if ((a != "http" && a != "rtsp") || !ParseNumber(b, m))
        return "ERR usage: delay http|rtsp MS";
    a == "http" ? cam.SetHttpDelay(static_cast<unsigned>(m)) : cam.SetRtspDelay(static_cast<unsigned>(m));
    return "OK";
}

std::string Silent(Camera& cam, std::istream& in) {
    std::string a, b;
    bool on = false;
    in >> a >> b;
    if ((a != "http" && a != "rtsp") || !ParseSwitch(b, on))
        return "ERR usage: silent http|rtsp on|off";
    a == "http" ? cam.SetHttpSilent(on) : cam.SetRtspSilent(on);
    return "OK";
}

std::string Status(Camera& cam, std::istream& in) {
    std::string a;
    unsigned long n = 0;
    in >> a;
    if (!ParseNumber(a, n) || (n != 0 && (n < 100 || n > 599)))
        return "ERR usage: status CODE (0: normal)";
    cam.SetCgiStatus(static_cast<int>(n));
    return "OK";
}

std::string Close(Camera& cam, std::istream&) {
    cam.CloseConnections();
    return "OK";
}

std::string Restart(Camera& cam, std::istream& in) {
    std::string a;
    unsigned long n = 1000;
    in >> a;
    if (!a.empty() && !ParseNumber(a, n))
        return "ERR usage: restart [MS]";
    std::string error;
    return cam.Restart(static_cast<unsigned>(n), &error) ? "OK" : "ERR " + error;
}

std::string Stats(Camera& cam, std::istream&) {
    const CameraStats s = cam.Stats();
    return "OK rtsp_clients=" + std::to_string(s.rtspClients) + " media=" + std::to_string(s.mediaAlive) +
           " http_streams=" + std::to_string(s.httpStreams) + " rtp_packets=" + std::to_string(s.rtpPackets) +
           " heap_in_use=" + std::to_string(s.heapInUse);
}

std::string Help(Camera&, std::istream&) {
    std::string out = "OK commands:";
    const char* separator = " ";
    for (const ControlCommand& command : ControlCommands()) {
        if (command.run == Help)
            continue;
        out += separator + std::string(command.name);
        if (*command.arguments)
            out += " " + std::string(command.arguments);
        separator = " | ";
    }
    return out;
}

}  // namespace

const std::vector<ControlCommand>& ControlCommands() {
    static const std::vector<ControlCommand> kCommands = {
        {"ports", "", "the bound ports", Ports},
        {"get", "NAME", "read a parameter", Get},
        {"set", "NAME VALUE", "write a parameter (no rules apply)", Set},
        {"params", "[PREFIX]", "the parameters whose names begin with PREFIX", Params},
        {"requests", "[clear]", "the log of HTTP requests, with status", Requests},
        {"rtsp-requests", "[clear]", "the log of RTSP requests, with status", RtspRequests},
        {"input", "N on|off", "set digital input N", Input},
        {"output", "N", "the state of digital output N", Output},
        {"ptz", "[CHANNEL]", "the PTZ state", Ptz},
        {"media", "on|off", "resume or stop sending media (RTP packets and picture streams)", Media},
        {"drop", "SHARE [nal=TYPE]",
         "drop this share (0..1) of RTP packets, or of the H.264 ones of a NAL type", Drop},
        {"reorder", "SHARE", "swap this share (0..1) of RTP packets with their successor", Reorder},
        {"bye", "", "end every media stream: RTCP BYE to every client", Bye},
        {"stray", "PORT [COUNT] [SIZE] [SOURCE]", "send RTP-looking junk datagrams to 127.0.0.1:PORT", Stray},
        {"logins", "refuse|accept", "refuse every HTTP and RTSP login with 401, or accept them again",
         Logins},
        {"delay", "http|rtsp MS", "answer requests after MS milliseconds (0: at once)", Delay},
        {"silent", "http|rtsp on|off", "hold requests without an answer until turned off", Silent},
        {"status", "CODE", "answer every HTTP request with this status (0: normal)", Status},
        {"close", "", "close every open HTTP and RTSP connection", Close},
        {"restart", "[MS]", "go down for MS ms (1000), then come back on the same ports", Restart},
        {"stats", "", "RTSP clients, media pipelines, picture streams, RTP packets, heap in use", Stats},
        // The program's own command: Camera::Execute answers it as an unknown one.
        {"quit", "", "stop the program", nullptr},
        {"help", "", "list the commands", Help},
    };
    return kCommands;
}

std::string Camera::Execute(const std::string& line) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    if (name.empty())
        return "ERR empty command";
    for (const ControlCommand& command : ControlCommands()) {
        if (name == command.name && command.run)
            return command.run(*this, in);
    }
    return "ERR unknown command '" + name + "' (try help)";
}

}  // namespace tessarine::camsim

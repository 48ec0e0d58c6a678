// The control language of the simulated device: one command per line, one reply line per command,
// beginning with "OK" or "ERR". The command line tool reads it from stdin and from its control port;
// tests may call Camera::Execute directly. The commands are listed in README.md and by "help".

#include <cstdlib>
#include <sstream>

#include "camsim/camera.h"

namespace tessarine::camsim {

namespace {

bool ParseNumber(const std::string& text, unsigned long& out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

bool ParseShare(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && out >= 0.0 && out <= 1.0;
}

bool ParseSwitch(const std::string& text, bool& out) {
    if (text == "on" || text == "1" || text == "true")
        return out = true, true;
    if (text == "off" || text == "0" || text == "false")
        return (out = false), true;
    return false;
}

std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    const size_t start = rest.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : rest.substr(start);
}

const char* kHelp =
    "OK commands: ports | get NAME | set NAME VALUE | params [PREFIX] | requests [clear] | rtsp-requests "
    "[clear]"
    " | input N on|off | output N | ptz [CHANNEL] | media on|off | drop SHARE [nal=TYPE] | reorder SHARE"
    " | bye"
    " | stray PORT [COUNT] [SIZE] [SOURCE] | logins refuse|accept | delay http|rtsp MS | silent http|rtsp "
    "on|off"
    " | status CODE | close | restart [MS] | stats | quit";

}  // namespace

std::string Camera::Execute(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string a, b;
    unsigned long n = 0, m = 0;
    bool on = false;
    double share = 0;

    if (command.empty())
        return "ERR empty command";
    if (command == "help")
        return kHelp;
    if (command == "ports") {
        return "OK http=" + std::to_string(HttpPort()) + " rtsp=" + std::to_string(RtspPort()) +
               " https=" + std::to_string(HttpsPort());
    }
    if (command == "get") {
        in >> a;
        auto v = Param(a);
        return v ? "OK " + *v : "ERR unknown parameter " + a;
    }
    if (command == "set") {
        in >> a;
        if (a.empty())
            return "ERR usage: set NAME VALUE";
        SetParam(a, Rest(in));
        return "OK";
    }
    if (command == "params") {
        in >> a;
        std::string out = "OK";
        for (const auto& [name, value] : Params()) {
            if (name.compare(0, a.size(), a) == 0)
                out += " " + name + "='" + value + "'";
        }
        return out;
    }
    if (command == "requests" || command == "rtsp-requests") {
        in >> a;
        const bool rtsp = command == "rtsp-requests";
        if (a == "clear") {
            rtsp ? ClearRtspRequests() : ClearRequests();
            return "OK";
        }
        std::string out = "OK";
        if (rtsp) {
            for (const auto& r : RtspRequests(true))
                out += " [" + std::to_string(r.status) + " " + r.method + " " + r.uri + "]";
        } else {
            for (const auto& r : Requests(true))
                out += " [" + std::to_string(r.status) + " " + r.target + "]";
        }
        return out;
    }
    if (command == "input") {
        in >> a >> b;
        if (!ParseNumber(a, n) || !ParseSwitch(b, on) || n >= device_.Profile().digitalInputs) {
            return "ERR usage: input N on|off";
        }
        SetInput(static_cast<unsigned>(n), on);
        return "OK";
    }
    if (command == "output") {
        in >> a;
        if (!ParseNumber(a, n) || n >= device_.Profile().digitalOutputs)
            return "ERR usage: output N";
        return Output(static_cast<unsigned>(n)) ? "OK 1" : "OK 0";
    }
    if (command == "ptz") {
        in >> a;
        if (!a.empty() && !ParseNumber(a, n))
            return "ERR usage: ptz [CHANNEL]";
        const PtzState p = Ptz(static_cast<unsigned>(n));
        std::ostringstream out;
        out << "OK pan=" << p.pan << " tilt=" << p.tilt << " zoom=" << p.zoom << " vx=" << p.vx
            << " vy=" << p.vy << " vs=" << p.vs << " zooming=" << p.zooming << " focus=" << p.focus
            << " iris=" << p.iris << " commands=" << p.commands << " last=" << p.lastCommand;
        return out.str();
    }
    if (command == "media") {
        in >> a;
        if (!ParseSwitch(a, on))
            return "ERR usage: media on|off";
        StopMedia(!on);
        return "OK";
    }
    if (command == "drop") {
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
        SetDropShare(share, nalType);
        return "OK";
    }
    if (command == "reorder") {
        in >> a;
        if (!ParseShare(a, share))
            return "ERR usage: reorder SHARE (0..1)";
        SetReorderShare(share);
        return "OK";
    }
    if (command == "bye") {
        SendBye();
        return "OK";
    }
    if (command == "stray") {
        std::string count, size, source = "127.0.0.1";
        in >> a >> count >> size >> source;
        unsigned long c = 1, s = 200;
        if (!ParseNumber(a, n) || n == 0 || n > 65535 || (!count.empty() && !ParseNumber(count, c)) ||
            (!size.empty() && !ParseNumber(size, s))) {
            return "ERR usage: stray PORT [COUNT] [SIZE] [SOURCE]";
        }
        return SendStray(static_cast<uint16_t>(n), static_cast<unsigned>(c), static_cast<unsigned>(s), source)
                   ? "OK"
                   : "ERR cannot send (SOURCE must be a 127.x.y.z address)";
    }
    if (command == "logins") {
        in >> a;
        if (a != "refuse" && a != "accept")
            return "ERR usage: logins refuse|accept";
        RefuseLogins(a == "refuse");
        return "OK";
    }
    if (command == "delay") {
        in >> a >> b;
        if ((a != "http" && a != "rtsp") || !ParseNumber(b, m))
            return "ERR usage: delay http|rtsp MS";
        a == "http" ? SetHttpDelay(static_cast<unsigned>(m)) : SetRtspDelay(static_cast<unsigned>(m));
        return "OK";
    }
    if (command == "silent") {
        in >> a >> b;
        if ((a != "http" && a != "rtsp") || !ParseSwitch(b, on))
            return "ERR usage: silent http|rtsp on|off";
        a == "http" ? SetHttpSilent(on) : SetRtspSilent(on);
        return "OK";
    }
    if (command == "status") {
        in >> a;
        if (!ParseNumber(a, n) || (n != 0 && (n < 100 || n > 599)))
            return "ERR usage: status CODE (0: normal)";
        SetCgiStatus(static_cast<int>(n));
        return "OK";
    }
    if (command == "close") {
        CloseConnections();
        return "OK";
    }
    if (command == "restart") {
        in >> a;
        n = 1000;
        if (!a.empty() && !ParseNumber(a, n))
            return "ERR usage: restart [MS]";
        std::string error;
        return Restart(static_cast<unsigned>(n), &error) ? "OK" : "ERR " + error;
    }
    if (command == "stats") {
        const CameraStats s = Stats();
        return "OK rtsp_clients=" + std::to_string(s.rtspClients) + " media=" + std::to_string(s.mediaAlive) +
               " http_streams=" + std::to_string(s.httpStreams) +
               " rtp_packets=" + std::to_string(s.rtpPackets) + " heap_in_use=" + std::to_string(s.heapInUse);
    }
    return "ERR unknown command '" + command + "' (try help)";
}

}  // namespace tessarine::camsim

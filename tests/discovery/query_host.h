#pragma once

// A host that runs capability queries through the exports against the simulated camera, and the
// result record written out as text, one line per host call group, for comparing whole records.

#include <gtest/gtest.h>

#include <string>

#include "camsim/camera.h"
#include "support/driver_library.h"
#include "support/fake_host.h"

namespace tessarine::test {

// What the query wrote, in the order written: type name, capability keys, sizes, frame intervals,
// address fields and every parameter (id, name, flag, read-only, value).
inline std::string RecordText(const FakeCapabilityResult& r) {
    std::string out = "type " + r.typeName + "\ncaps";
    for (const auto& [key, value] : r.capabilityCalls)
        out += " " + std::to_string(key) + "=" + std::to_string(value);
    out += "\nsizes";
    for (const auto& s : r.resolutionList.resolutions)
        out += " " + s.text + "/" + std::to_string(s.width) + "/" + std::to_string(s.height) + "@" +
               std::to_string(s.frameInterval);
    out += "\nintervals";
    for (const auto& [index, list] : r.frameIntervalLists) {
        out += " [" + std::to_string(index) + "]";
        for (uint32_t ms : list.intervals)
            out += " " + std::to_string(ms);
        out += " default " + std::to_string(list.defaultInterval);
    }
    out += "\naddress";
    for (int i = 1; i <= 4; ++i)
        out += " " + r.address[i].text;
    out += "\n";
    for (const auto& p : r.parameters)
        out += std::to_string(p.id) + " " + p.name + " | " + std::to_string(p.flag) + " " +
               std::to_string(p.readOnly) + " | " + p.value + "\n";
    return out;
}

inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// One query on a module of the host's own, waited for.
struct QueryRun {
    FakeQueryCallback callback;
    FakeCapabilityResult result;
};

inline bool RunQuery(const DriverLibrary& library, QueryRun& run, uint8_t videoStandard,
                     const std::string& host, uint16_t port, const std::string& user,
                     const std::string& password) {
    ip::IIPCapabilityQuery* module = library.CreateCapabilityQueryModule(&run.callback, videoStandard);
    if (module == nullptr)
        return false;
    const bool started =
        module->StartQuery(host.c_str(), port, user.c_str(), password.c_str(), &run.result) == 1;
    const bool reported = started && run.callback.WaitForOutcome(std::chrono::seconds(60));
    library.DeleteCapabilityQueryModule(module);
    return reported;
}

inline camsim::CameraOptions CamOptions(const std::string& profile, bool ntsc) {
    camsim::CameraOptions options;
    options.profile = profile;
    options.standard = ntsc ? camsim::VideoStandard::Ntsc : camsim::VideoStandard::Pal;
    return options;
}

}  // namespace tessarine::test

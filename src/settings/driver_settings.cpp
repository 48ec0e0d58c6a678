#include "settings/driver_settings.h"

#include "platform/system.h"
#include "platform/text_utils.h"
#include "settings/xml_parser.h"

namespace velmora::Utils {

namespace {

const std::string kDefaultSection = "Configuration/Default[1]";

// The first Device element whose address and port are the device's. The texts go in as XPath
// literals, so no quote or bracket in them changes what is selected.
std::string DeviceSection(const DEVICE_INFO& device) {
    return "Configuration/Device[@address=" + XPathLiteral(device.host) +
           "][@port=" + XPathLiteral(std::to_string(device.port)) + "][1]";
}

// A relative path that itself starts with "/" produces "//", which in XPath finds the element at
// any depth below the base; one without it names a direct child.
std::string Below(const std::string& base, const std::string& relative) {
    return base + "/" + relative;
}

// The text from the device section, or from the default section when it is empty there.
std::string ValueWithFallback(CXMLParser& parser, const std::string& deviceSection,
                              const std::string& relative) {
    std::string value = parser.GetNodeValue(Below(deviceSection, relative));
    // Only an empty text falls back. A device entry such as "abc" or "0" still hides the default
    // one, even if the caller then rejects it.
    if (value.empty())
        value = parser.GetNodeValue(Below(kDefaultSection, relative));
    return value;
}

std::string AttributeWithFallback(CXMLParser& parser, const std::string& deviceSection,
                                  const std::string& relative, const std::string& name) {
    // The choice is made for each attribute separately, so one capability can take its type from
    // the device section and its maxzoom from the default section.
    std::string value = parser.GetAttribute(name, Below(deviceSection, relative));
    if (value.empty())
        value = parser.GetAttribute(name, Below(kDefaultSection, relative));
    return value;
}

// Overwrites every field it reads: an attribute absent from both sections becomes 0, or an empty
// text for the subtype.
void ReadCapability(CXMLParser& parser, const std::string& deviceSection, const std::string& relative,
                    PTZCapability& capability) {
    auto number = [&](const char* name) {
        return ParseSettingsNumber(AttributeWithFallback(parser, deviceSection, relative, name));
    };
    capability.type = number("type");
    capability.subtype = AttributeWithFallback(parser, deviceSection, relative, "subtype");
    capability.minMove = number("minmove");
    capability.maxMove = number("maxmove");
    capability.minZoom = number("minzoom");
    capability.maxZoom = number("maxzoom");
}

using Utils::Contains;

}  // namespace

std::string SettingsFilePath(const std::string& driverName) {
    if (driverName.empty())
        return {};
    std::string directory = platform::GetExecutableDirectory();
    // The separator is added only where it is missing, and an empty directory stays empty, which
    // leaves a path relative to the working directory.
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    return directory + driverName + ".xml";
}

// Accepts decimal digits only: "007" gives 7, while "-5", "1.5", " 12" and "4294967296" all give
// 0. Callers therefore cannot tell a written 0 from a missing or bad number.
uint32_t ParseSettingsNumber(const std::string& text) {
    if (text.empty())
        return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit value cannot itself overflow on a long text.
        if (value > UINT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

uint32_t ReadStreamingMode(const std::string& driverName) {
    CXMLParser parser;
    if (!parser.Open(SettingsFilePath(driverName)))
        return kStreamingUnicast;
    const std::string mode = ToLower(parser.GetNodeValue("Configuration/StreamingMode"));
    parser.Close();
    // The search for "primary" starts at the position of "multicast", so order counts: "Multicast
    // primary" selects the primary mode, "primary multicast" the plain multicast one. Any text
    // without "multicast" means unicast.
    const size_t multicast = mode.find("multicast");
    if (multicast == std::string::npos)
        return kStreamingUnicast;
    return mode.find("primary", multicast) != std::string::npos ? kStreamingMulticastPrimary
                                                                : kStreamingMulticast;
}

VideoChannelSettings ReadVideoChannelSettings(const std::string& driverName, const DEVICE_INFO& device,
                                              uint32_t channelIndex) {
    VideoChannelSettings settings;
    CXMLParser parser;
    if (!parser.Open(SettingsFilePath(driverName)))
        return settings;

    const std::string deviceSection = DeviceSection(device);
    // Once the device has a section, the default section is not consulted for its channels, even
    // for values the device section lacks.
    const std::string section = parser.NodeExists(deviceSection) ? deviceSection : kDefaultSection;
    std::string channel =
        section + "/VideoChannel[@id=" + XPathLiteral(std::to_string(channelIndex)) + "][1]";
    // A channel without an entry of its own uses the first VideoChannel of the same section, so a
    // single entry can serve all channels.
    if (!parser.NodeExists(channel))
        channel = section + "/VideoChannel[1]";

    const std::string quality = ToUpper(parser.GetNodeValue(Below(channel, "/QualityMode")));
    // The first match wins, so a text naming both VBR and CBR counts as VBR; a text with none of
    // the words keeps the default mode.
    if (Contains(quality, "VBR")) {
        settings.qualityMode = kQualityModeVBR;
    } else if (Contains(quality, "CBR")) {
        settings.qualityMode = kQualityModeCBR;
    } else if (Contains(quality, "AUTO")) {
        settings.qualityMode = kQualityModeAuto;
    }
    const uint32_t minimum = ParseSettingsNumber(parser.GetNodeValue(Below(channel, "/MinBitrate")));
    const uint32_t maximum = ParseSettingsNumber(parser.GetNodeValue(Below(channel, "/MaxBitrate")));
    // The two limits are taken as a pair or not at all: 500 and 2000 are accepted, equal values
    // too, but 2000 and 1000, or a minimum alone, leave both defaults in place.
    if (minimum != 0 && maximum != 0 && minimum <= maximum) {
        settings.minBitrate = minimum;
        settings.maxBitrate = maximum;
    }
    const std::string video = ToUpper(parser.GetNodeValue(Below(channel, "/VideoMode")));
    if (Contains(video, "FRAMERATE")) {
        settings.videoMode = kVideoModeFrameRate;
    } else if (Contains(video, "QUALITY")) {
        settings.videoMode = kVideoModeQuality;
    } else if (Contains(video, "AUTO")) {
        settings.videoMode = kVideoModeAuto;
    }
    parser.Close();
    return settings;
}

DeviceSettings ReadDeviceSettings(const std::string& driverName, const DEVICE_INFO& device) {
    DeviceSettings settings;
    CXMLParser parser;
    if (!parser.Open(SettingsFilePath(driverName)))
        return settings;
    const std::string deviceSection = DeviceSection(device);

    if (Contains(ToUpper(ValueWithFallback(parser, deviceSection, "/RTPMode")), "RTPOVERRTSP"))
        settings.rtpTransportMode = kRtpOverRtsp;
    const uint32_t blockSize = ParseSettingsNumber(ValueWithFallback(parser, deviceSection, "/RTPBlocksize"));
    if (blockSize > 100)
        settings.rtpBlockSize = blockSize;
    settings.disableRtspLogin =
        Contains(ToUpper(ValueWithFallback(parser, deviceSection, "/RTSPAuthMode")), "DISABLE");

    const std::string defaultCapability = "/PTZ/DeafultCapability";
    if (parser.NodeExists(Below(deviceSection, defaultCapability)) ||
        parser.NodeExists(Below(kDefaultSection, defaultCapability)))
        ReadCapability(parser, deviceSection, defaultCapability, settings.defaultCapability);

    std::vector<std::string> models =
        parser.GetAttributes("device", Below(deviceSection, "/PTZ/SpecCapability"));
    if (models.empty())
        models = parser.GetAttributes("device", Below(kDefaultSection, "/PTZ/SpecCapability"));
    for (const std::string& model : models) {
        PTZCapability capability;
        capability.device = model;
        ReadCapability(parser, deviceSection, "/PTZ/SpecCapability[@device=" + XPathLiteral(model) + "]",
                       capability);
        settings.modelCapabilities.push_back(std::move(capability));
    }
    parser.Close();
    return settings;
}

AudioCodecSettings ReadAudioCodecSettings(const std::string& driverName, const DEVICE_INFO& device) {
    AudioCodecSettings settings;
    CXMLParser parser;
    if (!parser.Open(SettingsFilePath(driverName)))
        return settings;
    const std::string deviceSection = DeviceSection(device);
    // These paths have no leading "/", so Codec is read only from a channel element directly below
    // the section. Input and output fall back independently of each other.
    settings.inputCodec = ValueWithFallback(parser, deviceSection, "AudioInputChannel/Codec");
    settings.outputCodec = ValueWithFallback(parser, deviceSection, "AudioOutputChannel/Codec");
    parser.Close();
    return settings;
}

}  // namespace velmora::Utils

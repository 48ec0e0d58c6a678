// The settings file readers: defaults, sections and their fallback, and the value rules.

#include "settings/driver_settings.h"

#include <gtest/gtest.h>

#include "settings/settings_fixture.h"

namespace tessarine::test {
namespace {

using namespace velmora;
using namespace velmora::Utils;

// Readers look up a Device section by host and port, so these two fields are all a test has to
// fill in.
DEVICE_INFO Camera(const std::string& host, uint16_t port = 80) {
    DEVICE_INFO device;
    device.host = host;
    device.port = port;
    return device;
}

// Leaves out the device name, so the same check serves the default capability and the entries of
// the model list.
void ExpectCapability(const PTZCapability& c, uint32_t type, const std::string& subtype, uint32_t minMove,
                      uint32_t maxMove, uint32_t minZoom, uint32_t maxZoom) {
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.subtype, subtype);
    EXPECT_EQ(c.minMove, minMove);
    EXPECT_EQ(c.maxMove, maxMove);
    EXPECT_EQ(c.minZoom, minZoom);
    EXPECT_EQ(c.maxZoom, maxZoom);
}

void ExpectDefaults(const DEVICE_INFO& camera) {
    EXPECT_EQ(ReadStreamingMode("Tessarine"), kStreamingUnicast);
    const VideoChannelSettings video = ReadVideoChannelSettings("Tessarine", camera, 0);
    EXPECT_EQ(video.qualityMode, kQualityModeVBR);
    EXPECT_EQ(video.minBitrate, 10u);
    EXPECT_EQ(video.maxBitrate, 8000000u);
    EXPECT_EQ(video.videoMode, kVideoModeFrameRate);
    const DeviceSettings device = ReadDeviceSettings("Tessarine", camera);
    EXPECT_EQ(device.rtpTransportMode, kRtpOverUdp);
    EXPECT_EQ(device.rtpBlockSize, 0u);
    ExpectCapability(device.defaultCapability, 0, "", 1, 7, 1, 6);
    EXPECT_TRUE(device.modelCapabilities.empty());
    EXPECT_FALSE(device.disableRtspLogin);
    const AudioCodecSettings audio = ReadAudioCodecSettings("Tessarine", camera);
    EXPECT_EQ(audio.inputCodec, "aac4");
    EXPECT_EQ(audio.outputCodec, "aac4");
}

class DriverSettings : public HostDirectory {};

TEST_F(DriverSettings, MissingOrBrokenFileGivesTheDefaults) {
    SCOPED_TRACE("no file");
    ExpectDefaults(Camera("10.0.0.5"));
    // These texts cannot be parsed as XML: nothing at all, unclosed elements, plain words, and two
    // root elements. Each must act like a missing file, with no partial result.
    for (const char* text : {"", "<Configuration><Default>", "not xml at all", "<Other/><Two/>"}) {
        SCOPED_TRACE(text);
        WriteSettings(text);
        ExpectDefaults(Camera("10.0.0.5"));
    }
    WriteSettings("<Configuration><StreamingMode>multicast</StreamingMode></Configuration>");
    EXPECT_EQ(ReadStreamingMode(""), kStreamingUnicast);  // an empty driver name names no file
    // The driver name selects the file, so the multicast setting written for "Tessarine" does not
    // show under another name.
    EXPECT_EQ(ReadStreamingMode("Other"), kStreamingUnicast);
    EXPECT_EQ(ReadStreamingMode("Tessarine"), kStreamingMulticast);
}

TEST_F(DriverSettings, FileSitsInTheHostDirectory) {
    EXPECT_EQ(SettingsFilePath("Tessarine"), dir_ + "/Tessarine.xml");
    // Without a name there is no path either, rather than a path ending in ".xml".
    EXPECT_EQ(SettingsFilePath(""), "");
}

const char* kExample = R"(<?xml version="1.0" encoding="utf-8"?>
<Configuration>
  <StreamingMode>multicast</StreamingMode>
  <Default>
    <RTPMode>RTPOVERRTSP</RTPMode>
    <RTPBlocksize>1400</RTPBlocksize>
    <PTZ>
      <DeafultCapability type="1" subtype="speeddome" minmove="1" maxmove="5" minzoom="1" maxzoom="4"/>
      <SpecCapability device="SD81" type="2" subtype="dome" minmove="1" maxmove="9" minzoom="2" maxzoom="8"/>
      <SpecCapability device="PZ71" type="4" minmove="2"/>
    </PTZ>
    <AudioInputChannel><Codec>g711</Codec></AudioInputChannel>
    <VideoChannel>
      <QualityMode>CBR</QualityMode>
      <MinBitrate>512000</MinBitrate>
      <MaxBitrate>4000000</MaxBitrate>
      <VideoMode>QUALITY</VideoMode>
    </VideoChannel>
  </Default>
  <Device address="10.0.0.5" port="80">
    <RTPMode>UDP</RTPMode>
    <VideoChannel id="1"><QualityMode>VBR</QualityMode></VideoChannel>
  </Device>
</Configuration>
)";

TEST_F(DriverSettings, DeviceSectionWinsAndDefaultSectionFillsIn) {
    WriteSettings(kExample);
    EXPECT_EQ(ReadStreamingMode("Tessarine"), kStreamingMulticast);

    const DEVICE_INFO camera = Camera("10.0.0.5");
    const DeviceSettings device = ReadDeviceSettings("Tessarine", camera);
    EXPECT_EQ(device.rtpTransportMode, kRtpOverUdp);  // its own RTPMode
    EXPECT_EQ(device.rtpBlockSize, 1400u);            // from Default
    // The device has no PTZ element, so the capability comes from Default and replaces the
    // built-in speeds.
    ExpectCapability(device.defaultCapability, 1, "speeddome", 1, 5, 1, 4);
    ASSERT_EQ(device.modelCapabilities.size(), 2u);
    EXPECT_EQ(device.modelCapabilities[0].device, "SD81");
    ExpectCapability(device.modelCapabilities[0], 2, "dome", 1, 9, 2, 8);
    EXPECT_EQ(device.modelCapabilities[1].device, "PZ71");
    ExpectCapability(device.modelCapabilities[1], 4, "", 2, 0, 0, 0);  // missing attributes give 0

    // The Device section replaces Default for video channels, without per-value fallback.
    const VideoChannelSettings channel = ReadVideoChannelSettings("Tessarine", camera, 1);
    // Default says CBR with 512000 to 4000000, so VBR with 10 to 8000000 proves that nothing of
    // Default's VideoChannel was mixed in.
    EXPECT_EQ(channel.qualityMode, kQualityModeVBR);
    EXPECT_EQ(channel.minBitrate, 10u);
    EXPECT_EQ(channel.maxBitrate, 8000000u);
    EXPECT_EQ(channel.videoMode, kVideoModeFrameRate);
    const AudioCodecSettings audio = ReadAudioCodecSettings("Tessarine", camera);
    // Audio does fall back: the device has no AudioInputChannel, so Default's codec is used.
    EXPECT_EQ(audio.inputCodec, "g711");
    EXPECT_EQ(audio.outputCodec, "");  // the file is there: no "aac4"

    // Address and port must both match. One camera differs in the address, the other has the right
    // address with port 8080, and both get the Default section alone.
    for (const DEVICE_INFO& other : {Camera("10.0.0.6"), Camera("10.0.0.5", 8080)}) {
        const DeviceSettings d = ReadDeviceSettings("Tessarine", other);
        EXPECT_EQ(d.rtpTransportMode, kRtpOverRtsp);
        EXPECT_EQ(d.rtpBlockSize, 1400u);
        const VideoChannelSettings v = ReadVideoChannelSettings("Tessarine", other, 0);
        EXPECT_EQ(v.qualityMode, kQualityModeCBR);
        EXPECT_EQ(v.minBitrate, 512000u);
        EXPECT_EQ(v.maxBitrate, 4000000u);
        EXPECT_EQ(v.videoMode, kVideoModeQuality);
    }
}

TEST_F(DriverSettings, NumbersAreReadStrictly) {
    // A number consists of digits only; blanks, signs, a suffix or a hex prefix make it 0. Values
    // above 4294967295 also give 0 instead of wrapping. The pair 100 and 101 shows a second rule,
    // special to the block size: up to 100 it counts as not set.
    const std::pair<const char*, uint32_t> blockSizes[] = {
        {"100", 0},   {"101", 101}, {"1400", 1400},     {" 1400", 0},
        {"1400 ", 0}, {"+1400", 0}, {"1.4k", 0},        {"14k", 0},
        {"-1400", 0}, {"0x578", 0}, {"99999999999", 0}, {"4294967295", 4294967295u},
    };
    for (const auto& [text, expected] : blockSizes) {
        WriteSettings(std::string("<Configuration><Default><RTPBlocksize>") + text +
                      "</RTPBlocksize></Default></Configuration>");
        EXPECT_EQ(ReadDeviceSettings("Tessarine", Camera("10.0.0.5")).rtpBlockSize, expected) << text;
    }
    EXPECT_EQ(ParseSettingsNumber(""), 0u);
    // Leading zeros are allowed and do not switch to octal.
    EXPECT_EQ(ParseSettingsNumber("007"), 7u);
}

TEST_F(DriverSettings, BitRatesAreTakenOnlyAsAUsablePair) {
    struct Case {
        const char* minimum;
        const char* maximum;
        uint32_t expectMin, expectMax;
    };
    // A pair is used if both numbers are above 0 and the minimum does not exceed the maximum;
    // otherwise both built-in values stay. "512k" reads as 0, so the usable 4000000 next to it is
    // discarded as well, and 5000000 with 1000000 is refused for its order. Equal values are fine.
    const Case cases[] = {
        {"512000", "4000000", 512000, 4000000}, {"5000000", "1000000", 10, 8000000},
        {"512k", "4000000", 10, 8000000},       {"0", "4000000", 10, 8000000},
        {"1000", "1000", 1000, 1000},           {"", "4000000", 10, 8000000},
    };
    for (const Case& c : cases) {
        WriteSettings(std::string("<Configuration><Default><VideoChannel><MinBitrate>") + c.minimum +
                      "</MinBitrate><MaxBitrate>" + c.maximum +
                      "</MaxBitrate></VideoChannel></Default></Configuration>");
        const VideoChannelSettings v = ReadVideoChannelSettings("Tessarine", Camera("10.0.0.5"), 0);
        EXPECT_EQ(v.minBitrate, c.expectMin) << c.minimum << " " << c.maximum;
        EXPECT_EQ(v.maxBitrate, c.expectMax) << c.minimum << " " << c.maximum;
    }
}

TEST_F(DriverSettings, ModeWordsFollowTheirOrderOfTests) {
    // Case does not matter, and the word may stand inside a longer text. "primary" counts only
    // when it follows "multicast": "multicastprimary" selects the primary mode, while "primary
    // multicast" gives plain multicast.
    const std::pair<const char*, uint32_t> streaming[] = {
        {"Multicast, Primary", kStreamingMulticastPrimary},
        {"primary multicast", kStreamingMulticast},
        {"MULTICAST", kStreamingMulticast},
        {"unicast", kStreamingUnicast},
        {"", kStreamingUnicast},
        {"multicastprimary", kStreamingMulticastPrimary},
    };
    for (const auto& [text, mode] : streaming) {
        WriteSettings(std::string("<Configuration><StreamingMode>") + text +
                      "</StreamingMode></Configuration>");
        EXPECT_EQ(ReadStreamingMode("Tessarine"), mode) << text;
    }
    struct Case {
        const char* quality;
        const char* video;
        const char* rtp;
        uint32_t qualityMode, videoMode, rtpMode;
    };
    // For the quality mode VBR wins when both words occur. RTP over RTSP needs the word written
    // without blanks, so "RTP over RTSP" and "TCP" both end as UDP. Unknown words such as "fixed"
    // and "smooth" leave the built-in modes in place.
    const Case cases[] = {
        {"cbr", "framerate", "rtpOverRtsp", kQualityModeCBR, kVideoModeFrameRate, kRtpOverRtsp},
        {"VBR/CBR", "quality", "RTP over RTSP", kQualityModeVBR, kVideoModeQuality, kRtpOverUdp},
        {"auto", "Auto", "TCP", kQualityModeAuto, kVideoModeAuto, kRtpOverUdp},
        {"fixed", "smooth", "", kQualityModeVBR, kVideoModeFrameRate, kRtpOverUdp},  // defaults stay
    };
    for (const Case& c : cases) {
        WriteSettings(std::string("<Configuration><Default><RTPMode>") + c.rtp +
                      "</RTPMode><VideoChannel><QualityMode>" + c.quality + "</QualityMode><VideoMode>" +
                      c.video + "</VideoMode></VideoChannel></Default></Configuration>");
        const VideoChannelSettings v = ReadVideoChannelSettings("Tessarine", Camera("10.0.0.5"), 0);
        EXPECT_EQ(v.qualityMode, c.qualityMode) << c.quality;
        EXPECT_EQ(v.videoMode, c.videoMode) << c.video;
        EXPECT_EQ(ReadDeviceSettings("Tessarine", Camera("10.0.0.5")).rtpTransportMode, c.rtpMode) << c.rtp;
    }
}

// Shows where the line runs between a missing value and a bad one. An empty or absent value in the
// Device section is looked up in Default, while a value that is present but unusable is kept and
// ends as its unset form.
TEST_F(DriverSettings, PerValueFallbackOnlyForEmptyDeviceValues) {
    WriteSettings(R"(<Configuration>
      <Default><RTPMode>RTPOVERRTSP</RTPMode><RTPBlocksize>1400</RTPBlocksize>
        <AudioInputChannel><Codec>g711</Codec></AudioInputChannel>
        <AudioOutputChannel><Codec>g726</Codec></AudioOutputChannel></Default>
      <Device address="cam-a" port="80"><RTPMode></RTPMode><RTPBlocksize>50</RTPBlocksize>
        <AudioOutputChannel><Codec>aac4</Codec></AudioOutputChannel></Device>
    </Configuration>)");
    const DeviceSettings d = ReadDeviceSettings("Tessarine", Camera("cam-a"));
    EXPECT_EQ(d.rtpTransportMode, kRtpOverRtsp);  // empty in the device section: from Default
    EXPECT_EQ(d.rtpBlockSize, 0u);                // 50 is there, unusable, and does not fall back
    const AudioCodecSettings a = ReadAudioCodecSettings("Tessarine", Camera("cam-a"));
    // The device has an output channel only, so input comes from Default while its own "aac4" wins
    // over "g726".
    EXPECT_EQ(a.inputCodec, "g711");
    EXPECT_EQ(a.outputCodec, "aac4");
}

// The device's RTSP login is left alone unless its section, or else Default, says "disable".
TEST_F(DriverSettings, OnlyDisableTurnsTheRtspLoginOff) {
    struct Case {
        const char* defaults;  // RTSPAuthMode of Default; nullptr: none
        const char* device;    // of the device's section
        bool disable;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},   {nullptr, "disable", true}, {nullptr, "Disable", true},
        {nullptr, "basic", false},   {nullptr, "digest", false}, {nullptr, "", false},
        {"DISABLE", nullptr, true},  {"disable", "", true},      {"disable", "keep", false},
        {"enable", "enable", false}, {"off", nullptr, false},
    };
    auto element = [](const char* text) {
        return text ? std::string("<RTSPAuthMode>") + text + "</RTSPAuthMode>" : std::string();
    };
    for (const Case& c : cases) {
        WriteSettings("<Configuration><Default>" + element(c.defaults) +
                      "</Default><Device address=\"cam-a\" port=\"80\">" + element(c.device) +
                      "</Device></Configuration>");
        EXPECT_EQ(ReadDeviceSettings("Tessarine", Camera("cam-a")).disableRtspLogin, c.disable)
            << (c.defaults ? c.defaults : "-") << " / " << (c.device ? c.device : "-");
    }
}

TEST_F(DriverSettings, VideoChannelIsChosenByIdElseTheFirst) {
    // The values are chosen so that each lookup path has a visible result: cam-a has a channel 1
    // and two channels with id 3, cam-b has a section without channels, and cam-c has no section
    // at all.
    WriteSettings(R"(<Configuration>
      <Default><VideoChannel><QualityMode>CBR</QualityMode></VideoChannel></Default>
      <Device address="cam-a" port="80">
        <VideoChannel id="1"><QualityMode>AUTO</QualityMode></VideoChannel>
        <VideoChannel id="3"><QualityMode>CBR</QualityMode><VideoMode>QUALITY</VideoMode></VideoChannel>
        <VideoChannel id="3"><QualityMode>VBR</QualityMode><VideoMode>AUTO</VideoMode></VideoChannel>
      </Device>
      <Device address="cam-b" port="80"><RTPMode>UDP</RTPMode></Device>
    </Configuration>)");
    // Channel 1 exists and is taken by its id; the next check asks for channel 2, which does not
    // exist, and gets the section's first channel instead.
    EXPECT_EQ(ReadVideoChannelSettings("Tessarine", Camera("cam-a"), 1).qualityMode, kQualityModeAuto);
    EXPECT_EQ(ReadVideoChannelSettings("Tessarine", Camera("cam-a"), 2).qualityMode,
              kQualityModeAuto);  // the first
    const VideoChannelSettings third = ReadVideoChannelSettings("Tessarine", Camera("cam-a"), 3);
    // With a duplicate id the earlier element wins, and its VideoMode is taken along with its
    // QualityMode.
    EXPECT_EQ(third.qualityMode, kQualityModeCBR);  // the first with id 3
    EXPECT_EQ(third.videoMode, kVideoModeQuality);
    // A Device section without VideoChannel: defaults, even though Default has one.
    EXPECT_EQ(ReadVideoChannelSettings("Tessarine", Camera("cam-b"), 0).qualityMode, kQualityModeVBR);
    // Without a Device section the Default section is searched instead, by the same rule; its
    // channel has no id and is used as the first one.
    EXPECT_EQ(ReadVideoChannelSettings("Tessarine", Camera("cam-c"), 0).qualityMode, kQualityModeCBR);
}

TEST_F(DriverSettings, DefaultCapabilityWithOnlyATypeZeroesTheSpeeds) {
    WriteSettings(
        R"(<Configuration><Default><PTZ><DeafultCapability type="3"/></PTZ></Default></Configuration>)");
    // Once the element exists its missing speeds read as 0; the built-in 1, 7, 1 and 6 apply only
    // when there is no such element.
    ExpectCapability(ReadDeviceSettings("Tessarine", Camera("cam-a")).defaultCapability, 3, "", 0, 0, 0, 0);
    // Here type is missing on the device and comes from Default, subtype is its own, and maxmove
    // is "x". That attribute is present, so it hides Default's 9 and then reads as 0.
    WriteSettings(R"(<Configuration><Default><PTZ><DeafultCapability type="3" maxmove="9"/></PTZ></Default>
      <Device address="cam-a" port="80"><PTZ><DeafultCapability subtype="dome" maxmove="x"/></PTZ></Device>
      </Configuration>)");
    // Per attribute: the device's where it has one (even unusable), else the default section's.
    ExpectCapability(ReadDeviceSettings("Tessarine", Camera("cam-a")).defaultCapability, 3, "dome", 0, 0, 0,
                     0);
}

// A second section with the same address and port is ignored completely. It is not merged and does
// not serve as a further fallback, so neither its 900 nor its CBR may appear.
TEST_F(DriverSettings, FirstOfTwoMatchingDeviceSectionsIsUsed) {
    WriteSettings(R"(<Configuration>
      <Default><RTPBlocksize>1400</RTPBlocksize></Default>
      <Device address="cam-a" port="80"><RTPMode>RTPOVERRTSP</RTPMode></Device>
      <Device address="cam-a" port="80"><RTPMode>UDP</RTPMode><RTPBlocksize>900</RTPBlocksize>
        <VideoChannel><QualityMode>CBR</QualityMode></VideoChannel></Device>
    </Configuration>)");
    const DeviceSettings d = ReadDeviceSettings("Tessarine", Camera("cam-a"));
    EXPECT_EQ(d.rtpTransportMode, kRtpOverRtsp);
    EXPECT_EQ(d.rtpBlockSize, 1400u);  // from Default, not from the second Device
    // The first section has no VideoChannel, so the built-in VBR applies.
    EXPECT_EQ(ReadVideoChannelSettings("Tessarine", Camera("cam-a"), 0).qualityMode, kQualityModeVBR);
}

TEST_F(DriverSettings, QuotesAndBracketsInTextsDoNotChangeWhatIsSelected) {
    // The three model names hold double quotes, an apostrophe and brackets, or none of these, and
    // each has its own type. An entry looked up under the wrong name would show a wrong number.
    WriteSettings(R"(<Configuration>
      <Default><RTPBlocksize>1400</RTPBlocksize><PTZ>
        <SpecCapability device='Speed "Dome" [v2]' type="5" maxmove="9"/>
        <SpecCapability device="it's [x]" type="6"/>
        <SpecCapability device="plain" type="7"/>
      </PTZ></Default>
      <Device address="cam-1" port="80"><RTPBlocksize>800</RTPBlocksize></Device>
      <Device address='cam"2]' port="80"><RTPBlocksize>900</RTPBlocksize></Device>
    </Configuration>)");
    // Spliced into the expression as they stand, these would select the first Device on port 80.
    for (const char* host :
         {"x\" or @address!=\"", "x\"] | //Device[@port=\"80", "x' or '1'='1", "cam-1\"]["}) {
        // None of these hosts equals an address in the file, so the answer must be Default's 1400.
        // A result of 800 or 900 would mean that part of the host was evaluated as an expression.
        EXPECT_EQ(ReadDeviceSettings("Tessarine", Camera(host)).rtpBlockSize, 1400u) << host;
    }
    EXPECT_EQ(ReadDeviceSettings("Tessarine", Camera("cam-1")).rtpBlockSize, 800u);
    // Special characters must not stop a real match either: this address contains a quote and a
    // bracket and is found by plain comparison.
    EXPECT_EQ(ReadDeviceSettings("Tessarine", Camera("cam\"2]")).rtpBlockSize, 900u);

    const DeviceSettings d = ReadDeviceSettings("Tessarine", Camera("cam-1"));
    // The list comes from Default, since cam-1 has no PTZ of its own. Its attributes are looked up
    // by model name, so this also covers quoting of names taken from the file.
    ASSERT_EQ(d.modelCapabilities.size(), 3u);
    EXPECT_EQ(d.modelCapabilities[0].device, "Speed \"Dome\" [v2]");
    EXPECT_EQ(d.modelCapabilities[0].type, 5u);
    EXPECT_EQ(d.modelCapabilities[0].maxMove, 9u);
    EXPECT_EQ(d.modelCapabilities[1].device, "it's [x]");
    EXPECT_EQ(d.modelCapabilities[1].type, 6u);
    EXPECT_EQ(d.modelCapabilities[2].type, 7u);
}

TEST_F(DriverSettings, ModelListOfTheDeviceSectionReplacesTheDefaultOne) {
    // Model B appears in both sections: the device's entry sets the type to 9 and leaves maxzoom
    // out. Model A is listed in Default alone.
    WriteSettings(R"(<Configuration>
      <Default><PTZ><SpecCapability device="A" type="1"/><SpecCapability device="B" type="2" maxzoom="3"/></PTZ></Default>
      <Device address="cam-a" port="80"><PTZ><SpecCapability device="B" type="9"/></PTZ></Device>
    </Configuration>)");
    const DeviceSettings d = ReadDeviceSettings("Tessarine", Camera("cam-a"));
    // The set of models comes from the device's list alone, so A is gone, although Default still
    // supplies attributes for the models that remain.
    ASSERT_EQ(d.modelCapabilities.size(), 1u);
    EXPECT_EQ(d.modelCapabilities[0].device, "B");
    EXPECT_EQ(d.modelCapabilities[0].type, 9u);
    EXPECT_EQ(d.modelCapabilities[0].maxZoom, 3u);  // per attribute from the default section
    // A camera without its own section still sees both default models.
    EXPECT_EQ(ReadDeviceSettings("Tessarine", Camera("cam-z")).modelCapabilities.size(), 2u);
}

// The file is read afresh on each call. A value cached from the first reading would still be
// unicast at the second check.
TEST_F(DriverSettings, ChangesTakeEffectAtTheNextReading) {
    WriteSettings("<Configuration><StreamingMode>unicast</StreamingMode></Configuration>");
    EXPECT_EQ(ReadStreamingMode("Tessarine"), kStreamingUnicast);
    WriteSettings("<Configuration><StreamingMode>multicast primary</StreamingMode></Configuration>");
    EXPECT_EQ(ReadStreamingMode("Tessarine"), kStreamingMulticastPrimary);
}

}  // namespace
}  // namespace tessarine::test

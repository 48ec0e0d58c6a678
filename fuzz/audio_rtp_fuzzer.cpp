// The audio depacketizer on arbitrary RTP payloads: the first bytes choose the stream format (one
// of the four codecs, a bit rate and a channel count) and, for AAC, the AU header fields, the
// auxiliary size field and the decoder configuration of the session description; the rest are
// packets as in FeedPackets.

#include <span>

#include "audio/rtp_audio_parser.h"
#include "media_fuzz_support.h"
#include "tessarine/types.h"

namespace {

namespace ip = velmora::ipcapture;

class Client final : public velmora::IAudioParserClient {
  public:
    unsigned sum = 0;
    bool OnAudioFrame(ip::IAudioFrame* frame) override {
        const uint8_t* data = frame->GetData();
        for (uint32_t i = 0; i < frame->GetDataSize(); ++i)
            sum += data[i];
        return (sum & 7) != 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    static constexpr uint32_t kCodecs[] = {ip::kCodecG711ALaw, ip::kCodecG711MuLaw, ip::kCodecG726,
                                           ip::kCodecAac};
    static constexpr uint32_t kBitRates[] = {0, 16000, 24000, 32000, 40000, 64000, 128000, 15};
    fuzz::Driver driver;
    Client client;
    velmora::CBaseRTPAudioParser parser(&driver, data[0]);
    parser.SetClient(&client);

    velmora::AUDIO_STREAM_FORMAT format;
    format.codec = kCodecs[data[1] & 3];
    format.bitRate = kBitRates[data[1] >> 2 & 7];
    format.sampleRate = data[1] & 0x20 ? 44100 : 8000;
    format.channels = data[2] & 7;
    format.bitsPerSample = 16;
    parser.SetStreamFormat(format);

    velmora::AAC_PARAMETERS aac;
    aac.sizeLength = data[3] & 63;
    aac.indexLength = data[4] & 15;
    aac.indexDeltaLength = data[4] >> 4;
    aac.ctsDeltaLength = data[5] & 15;
    aac.dtsDeltaLength = data[5] >> 4;
    aac.randomAccessIndication = data[7] & 1;
    aac.streamStateIndication = data[7] >> 1 & 7;
    aac.auxiliaryDataSizeLength = (data[7] >> 4) * 3;  // up to 45: wider than the reader takes
    const size_t configSize = std::min<size_t>(data[6], size - 8);
    aac.config.assign(data + 8, data + 8 + configSize);
    parser.SetAacParameters(aac);
    data += 8 + configSize;
    size -= 8 + configSize;

    uint16_t seq = 0;
    while (size >= 3) {
        const uint8_t flags = data[0];
        const size_t length = std::min<size_t>(size - 3, size_t{data[1]} << 8 | data[2]);
        seq = static_cast<uint16_t>(seq + 1 + (flags >> 1 & 1));
        // A heap copy of exactly the payload, so that any read past it shows.
        std::vector<uint8_t> payload(data + 3, data + 3 + length);
        parser.OnRtpPacket(payload.empty() ? nullptr : payload.data(), payload.size(), seq, flags & 1,
                           seq * 1024u);
        data += 3 + length;
        size -= 3 + length;
    }
    return 0;
}

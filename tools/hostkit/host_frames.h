#pragma once

// Host frames: a video frame owns a buffer of the size asked for, an audio frame the data set on
// it. A host that checks the frame contract derives from them: every interface method first calls
// OnCall with its own name (where a checking host catches a use after release), and the Admit*
// steps decide what an out-of-bounds write keeps (this host clamps; a checking host reports).
// Not thread-safe: a frame belongs to one driver thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessarine/host_frames.h"

namespace tessarine::hostkit {

namespace ip = velmora::ipcapture;

// Every interface call of a frame goes through Read, Write or OnCall first, with its own name.
class CFrameCalls {
  public:
    virtual ~CFrameCalls() = default;

  protected:
    virtual void OnCall(const char* /*operation*/) {}
    template <class T>
    T Read(const char* operation, T value) {
        OnCall(operation);
        return value;
    }
    template <class T, class V>
    void Write(const char* operation, T& field, const V& value) {
        OnCall(operation);
        field = value;
    }
};

class CHostVideoFrame : public ip::IVideoFrame, protected CFrameCalls {
  public:
    CHostVideoFrame(std::unique_ptr<uint8_t[]> buffer, uint32_t size, uint32_t codec, const char* sourceName);

    // Whether SetCaptureTime or SetCaptureTimeNow was called.
    bool CaptureTimeSet() const { return m_captureTimeSet; }

    uint32_t GetSize() override { return Read("GetSize", m_size); }
    uint8_t* GetBuffer() override { return Read("GetBuffer", m_buffer.get()); }
    uint32_t GetDataSize() override { return Read("GetDataSize", m_dataSize); }
    void SetDataSize(uint32_t bytes) override;
    void SetCaptureTimeNow() override;
    void SetCaptureTime(const SYSTEMTIME& time) override;
    SYSTEMTIME GetCaptureTime() override { return Read("GetCaptureTime", m_captureTime); }
    const char* GetSourceName() override { return Read("GetSourceName", m_sourceName.c_str()); }
    uint32_t GetCodec() override { return Read("GetCodec", m_codec); }
    void SetCodec(uint32_t codec) override { Write("SetCodec", m_codec, codec); }
    uint32_t GetHeight() override { return Read("GetHeight", m_height); }
    void SetHeight(uint32_t pixels) override { Write("SetHeight", m_height, pixels); }
    uint32_t GetWidth() override { return Read("GetWidth", m_width); }
    void SetWidth(uint32_t pixels) override { Write("SetWidth", m_width, pixels); }
    uint32_t GetSizeClass() override { return Read("GetSizeClass", m_sizeClass); }
    void SetSizeClass(uint32_t sizeClass) override { Write("SetSizeClass", m_sizeClass, sizeClass); }

  protected:
    // The data size SetDataSize keeps: at most the frame's size.
    virtual uint32_t AdmitDataSize(uint32_t bytes);
    uint32_t Size() const { return m_size; }
    // Gives the buffer back early (a released frame kept to recognise a second release).
    void FreeBuffer() { m_buffer.reset(); }

  private:
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_size;
    uint32_t m_dataSize = 0;
    uint32_t m_codec;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_sizeClass = 0;
    SYSTEMTIME m_captureTime{};
    bool m_captureTimeSet = false;
    std::string m_sourceName;
};

class CHostAudioFrame : public ip::IAudioFrame, protected CFrameCalls {
  public:
    CHostAudioFrame(uint32_t size, uint32_t codec, const char* sourceName);

    // The size asked for at creation.
    uint32_t CreatedSize() const { return m_capacity; }

    void SetData(const uint8_t* data, uint32_t size) override;
    const uint8_t* GetData() override { return Read("GetData", m_data.data()); }
    uint32_t GetDataSize() override { return Read("GetDataSize", static_cast<uint32_t>(m_data.size())); }
    uint32_t GetCodec() override { return Read("GetCodec", m_codec); }
    void Complete() override { Write("Complete", m_complete, true); }
    bool IsComplete() override { return Read("IsComplete", m_complete); }
    const char* GetSourceName() override { return Read("GetSourceName", m_sourceName.c_str()); }
    void SetCaptureTime(const SYSTEMTIME& time) override { Write("SetCaptureTime", m_captureTime, time); }
    SYSTEMTIME GetCaptureTime() override { return Read("GetCaptureTime", m_captureTime); }
    uint8_t GetCodecConfigSize() override {
        return Read("GetCodecConfigSize", static_cast<uint8_t>(m_codecConfig.size()));
    }
    void SetCodecConfig(uint8_t size, const uint8_t* data) override;
    uint32_t GetBitrate() override { return Read("GetBitrate", m_bitrate); }
    void SetBitrate(uint32_t bitsPerSecond) override { Write("SetBitrate", m_bitrate, bitsPerSecond); }
    const uint8_t* GetCodecConfig() override { return Read("GetCodecConfig", m_codecConfig.data()); }
    void SetChannel(uint8_t channelIndex) override { Write("SetChannel", m_channel, channelIndex); }
    uint8_t GetChannel() override { return Read("GetChannel", m_channel); }
    uint32_t GetSampleRate() override { return Read("GetSampleRate", m_sampleRate); }
    uint32_t GetBitsPerSample() override { return Read("GetBitsPerSample", m_bitsPerSample); }
    bool IsStereo() override { return Read("IsStereo", m_stereo); }
    void SetCodec(uint32_t codec) override { Write("SetCodec", m_codec, codec); }
    void SetAudioFormat(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) override;

  protected:
    // Whether SetData goes ahead and with how many bytes: null data sets none, and no more than the
    // size asked for at creation is kept.
    virtual bool AdmitData(const uint8_t* data, uint32_t& size);
    // The same for SetCodecConfig: null data sets none.
    virtual bool AdmitCodecConfig(const uint8_t* data, uint8_t& size);
    void FreeData() { std::vector<uint8_t>().swap(m_data); }

  private:
    uint32_t m_capacity;
    uint32_t m_codec;
    std::vector<uint8_t> m_data;
    std::vector<uint8_t> m_codecConfig;
    bool m_complete = false;
    uint32_t m_bitrate = 0;
    uint8_t m_channel = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bitsPerSample = 0;
    bool m_stereo = false;
    SYSTEMTIME m_captureTime{};
    std::string m_sourceName;
};

}  // namespace tessarine::hostkit

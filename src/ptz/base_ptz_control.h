#pragma once

// One PTZ channel as the host sees it. It checks each host call, remembers which motions run so
// that one Stop ends them all, queues motions on the channel's command thread and answers preset
// calls from the preset list. Motions and GetPTZApi return at once: the presets are first read on
// the command thread. Preset, availability and capability calls that must ask the device do so on
// the caller's thread, each bounded by the request's deadline.
//
// Threads: the host's. The control takes no lock of its own: its motion flags are plain fields of
// the calling thread; the queue and the preset list lock themselves.

#include <cstdint>

#include "ptz/ip_params.h"
#include "ptz/preposition_list.h"
#include "tessarine/ptz.h"

namespace velmora {

class IDriver;
class CBasePTZComm;

class CBasePTZControl : public ipcapture::IIPPTZApiEx, public IIPParams {
  public:
    CBasePTZControl(IDriver* driver, uint32_t channel);
    ~CBasePTZControl() override;

    int32_t IsPTZAvailable() override;
    int32_t Move(int32_t direction, uint32_t speed) override;
    int32_t Stop() override;
    int32_t Center(uint32_t x, uint32_t y, uint32_t z) override;
    int32_t ZoomIn(uint32_t speed) override;
    int32_t ZoomOut(uint32_t speed) override;
    int32_t Unzoom(uint32_t value) override;
    int32_t AreaZoom(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    int32_t FocusNear(uint32_t speed) override;
    int32_t FocusFar(uint32_t speed) override;
    int32_t IrisOpen(uint32_t speed) override;
    int32_t IrisClose(uint32_t speed) override;
    int32_t GetCapabilities(ipcapture::PTZ_CAPABILITIES* record) override;
    int32_t GetPresetCount() override;
    int32_t GetPresetName(int32_t position, char* buffer, uint32_t size) override;
    int32_t GotoPreset(uint32_t value, const char* name) override;
    int32_t AddPreset(const char* name) override;
    int32_t DeletePreset(const char* name) override;
    int32_t GetCurrentPreset(char* buffer, uint32_t size) override;
    int32_t PassThrough(int32_t value) override;

    // Stops and deletes the command thread; the preset list then has no device side.
    virtual void CloseComm();
    virtual CBasePTZComm* CreateComm() = 0;
    // Starts the command thread and queues the read of the presets; false when the thread cannot
    // start.
    virtual bool Open();

    uint32_t GetChannel() override { return m_channel; }
    bool GetOption1() override { return m_option1; }
    bool SetOption1(bool value) override { return m_option1 = value; }
    bool GetOption2() override { return m_option2; }
    bool SetOption2(bool value) override { return m_option2 = value; }

  protected:
    bool IsMoving() const { return m_moving; }

    IDriver* m_driver;
    uint32_t m_channel;
    CBasePTZComm* m_comm = nullptr;
    CPrepositionList m_presets;
    bool m_option1 = false;
    bool m_option2 = false;
    bool m_zooming = false;
    bool m_focusing = false;
    bool m_irisChanging = false;
    bool m_moving = false;
};

}  // namespace velmora

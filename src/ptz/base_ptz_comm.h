#pragma once

// The PTZ command thread of one channel. Host calls become work items that a worker thread sends to
// the device one after another, so that no host call waits for the device's web server. The queue
// holds at most GetMaxQueuedCommands() waiting items: when commands come faster than the device
// answers, the oldest waiting ones are dropped without notice and the newest survive.
//
// Threads: the queueing operations, GetCapabilityFlags, IsPTZAvailable and the preset requests run on
// host threads; ProcessWorkItem runs on the worker. Open and Close come from the owning control.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ptz/ip_params.h"
#include "runtime/debug_message.h"
#include "runtime/driver_interface.h"
#include "runtime/work_item_thread.h"

namespace velmora {

namespace ipcapture {
struct PTZ_CAPABILITIES;
}

// The device side of the preset list.
class IPrepositionComm : public virtual IDebugMessage {
  public:
    struct PresetEntry {
        std::string name;  // empty for a slot that holds no preset
        uint32_t slot = 0;
    };

    // One entry per slot of the device, in ascending slot order.
    virtual bool ReadPresets(std::vector<PresetEntry>& list) = 0;
    virtual bool AddPreset(const std::string& name) = 0;
    virtual bool RecallPreset(const std::string& name, uint32_t value) = 0;
    virtual bool DeletePreset(const std::string& name) = 0;
};

// Commands and sub-commands of the work items.
enum : int32_t {
    kPTZCommandTask = 0,  // a CTaskItem: work of the driver itself, no device command
    kPTZCommandMove = 1,
    kPTZCommandFocus = 2,
    kPTZCommandIris = 3,
    kPTZCommandStop = 4,
    kPTZCommandAreaZoom = 5,
    kPTZCommandCenter = 6,
    kPTZCommandUnzoom = 7,
};
enum : uint32_t {
    kPTZFocusFar = 1,
    kPTZFocusNear = 2,
    kPTZIrisOpen = 3,
    kPTZIrisClose = 4,
    kPTZStopMoving = 5,
    kPTZStopZooming = 6,
    kPTZStopFocusing = 7,
    kPTZStopIrisChanging = 8,
};

class CBasePTZComm : public CWorkItemThreadEx, public IPrepositionComm {
  public:
    class CWorkItem : public IWorkItem {
      public:
        int32_t command = 0;
        uint32_t subCommand = 0;
        IIPParams* params = nullptr;
        uint32_t value = 0;
        uint32_t argument1 = 0;
        uint32_t argument2 = 0;
        uint32_t argument3 = 0;
    };

    // Runs `task` on the worker; `done` runs once either way, also when the item is dropped.
    class CTaskItem : public CWorkItem {
      public:
        CTaskItem(std::function<void()> task, std::function<void()> done)
            : m_task(std::move(task)), m_done(std::move(done)) {
            command = kPTZCommandTask;
        }
        ~CTaskItem() override {
            if (m_done)
                m_done();
        }
        void Run() {
            if (m_task)
                m_task();
        }

      private:
        std::function<void()> m_task;
        std::function<void()> m_done;
    };

    CBasePTZComm(IDriver* driver, uint32_t channel);
    ~CBasePTZComm() override;

    // Eight flags, zeroed by the caller: flags 1 to 8 at indexes 0 to 7.
    virtual void GetCapabilityFlags(uint8_t* flags) = 0;
    virtual uint32_t GetMaxQueuedCommands();
    // Starts the worker thread once; true while it runs.
    virtual bool Open();
    virtual int32_t IsPTZAvailable(IIPParams* params) = 0;

    // Stops and joins the worker; waiting commands are dropped.
    void Close();

    // 1, or -18 when the thread refused the item (it is not running).
    int32_t StartMove(IIPParams* params, int32_t direction, uint32_t speed);
    int32_t StartFocus(IIPParams* params, bool near, uint32_t speed);
    int32_t StartIris(IIPParams* params, bool open, uint32_t speed);
    bool StopMoving(IIPParams* params);
    bool StopZooming(IIPParams* params);
    bool StopFocusing(IIPParams* params);
    bool StopIrisChanging(IIPParams* params);
    int32_t AreaZoom(IIPParams* params, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    int32_t Center(IIPParams* params, uint32_t x, uint32_t y, uint32_t z);
    int32_t Unzoom(IIPParams* params, uint32_t value);

    // False (and `done` run at once) when the thread is not running.
    bool QueueTask(std::function<void()> task, std::function<void()> done);

    // Fields 1 to 13 of the host's record from GetCapabilityFlags; 1.
    int32_t FillCapabilities(ipcapture::PTZ_CAPABILITIES* record);

    uint32_t GetPresetSlotLimit() const { return m_presetSlotLimit; }
    uint32_t GetChannel() const { return m_channel; }

    std::string GetDeviceName() override;
    void DebugMessage(unsigned level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

  protected:
    bool Queue(const char* operation, int32_t command, uint32_t subCommand, IIPParams* params, uint32_t value,
               uint32_t argument1, uint32_t argument2, uint32_t argument3);

    uint32_t m_presetSlotLimit = 0;
    uint16_t m_channel;
    IDriver* m_driver;
    bool m_opened = false;
};

}  // namespace velmora

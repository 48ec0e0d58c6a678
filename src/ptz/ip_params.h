#pragma once

#include <cstdint>

// The PTZ control as every queued command carries it: the channel and two host-owned options that
// the driver keeps for the host and does not use itself.
class IIPParams {
  public:
    virtual ~IIPParams() = default;
    virtual uint32_t GetChannel() = 0;
    virtual bool GetOption1() = 0;
    virtual bool SetOption1(bool value) = 0;
    virtual bool GetOption2() = 0;
    virtual bool SetOption2(bool value) = 0;
};

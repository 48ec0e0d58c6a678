#pragma once

// Digital inputs and outputs of a Vivotek device over its CGI interface: getdi.cgi reads the inputs
// ("di0=1" lines), setdo.cgi sets one output. Older firmware (host parameter 9 = "1") has no
// getdi.cgi and reports its inputs as system.di1, system.di2, ... in the "system" parameter group.
//
// The input thread and the output thread each have an HTTP client of their own, so an input read
// never waits for an output request.

#include <cstdint>

#include "io/io_base.h"
#include "web/http_client.h"

namespace velmora {

class CVivotekIO : public CIOBase {
  public:
    // `driver` is not owned and must outlive the object; its device record and host parameters are
    // read here.
    explicit CVivotekIO(IDriver* driver);
    // Ends the I/O threads first, as StopIO does, when the host has not stopped them.
    ~CVivotekIO() override;

  protected:
    bool SetOutputState(uint32_t output, uint32_t state) override;
    bool ReadInputs(uint32_t inputCount) override;
    void AbortRequests() override;

  private:
    bool m_olderParameterSet;
    Web::CHttpClient m_outputClient;
    Web::CHttpClient m_inputClient;
};

}  // namespace velmora

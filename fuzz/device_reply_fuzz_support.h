#pragma once

// For fuzz targets of readers that fetch their own device replies over HTTP: one scripted camera on
// 127.0.0.1 for the whole run that answers every request with 200 and the body that the current
// input gives for its target, and a driver object that serves that camera's address and drops its
// log records (a run has millions of iterations).

#include <functional>
#include <mutex>
#include <string>

#include "support/fake_driver.h"
#include "support/scripted_http_server.h"

namespace tessarine::fuzz {

class DeviceReplies {
  public:
    using Answer = std::function<std::string(const std::string& target)>;

    static DeviceReplies& Get() {
        static DeviceReplies* replies = new DeviceReplies;  // lives for the whole run
        return *replies;
    }

    uint16_t Port() const { return m_server.Port(); }

    // The answers of the requests until the next call.
    void SetAnswer(Answer answer) {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }

  private:
    DeviceReplies() {
        m_server.SetDefault([this](test::ScriptedHttpServer::Exchange& exchange) {
            std::string body;
            {
                std::lock_guard lock(m_mutex);
                if (m_answer)
                    body = m_answer(exchange.request.target);
            }
            exchange.Send(test::ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"}, body));
        });
    }

    test::ScriptedHttpServer m_server;
    std::mutex m_mutex;
    Answer m_answer;
};

class QuietDriver : public test::FakeDriver {
  public:
    QuietDriver() {
        device.host = "127.0.0.1";
        device.port = DeviceReplies::Get().Port();
        device.user = "root";
        device.password = "secret";
        device.connectionTimeout = 2000;
        device.dataTimeout = 2000;
    }
    void DebugMessage(unsigned, const char*, ...) override {}
};

}  // namespace tessarine::fuzz

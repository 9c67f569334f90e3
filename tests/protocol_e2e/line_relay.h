// A loopback relay between zelvo-modem and zelvo-service that damages one byte of one
// direction: flips its bits or inserts a byte before it, at a chosen offset of that direction.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace protocol_e2e {

struct LineFault {
    enum class Direction { ToService, ToCaller };
    enum class Kind { Flip, Insert };
    Direction direction = Direction::ToService;
    size_t offset = 0;          // the byte's place in that direction's stream of one call
    Kind kind = Kind::Flip;
    uint8_t value = 0;          // the bits flipped (XOR), or the byte inserted
};

class LineRelay {
public:
    LineRelay() = default;
    ~LineRelay() { stop(); }
    LineRelay(const LineRelay &) = delete;
    LineRelay &operator=(const LineRelay &) = delete;

    // Listens on 127.0.0.1 (a free port) and relays each call to `service_port`.
    bool start(uint16_t service_port, LineFault fault);
    void stop();
    uint16_t port() const { return port_; }
    bool applied() const { return applied_; }   // the fault met its byte

private:
    void run();
    void relay(int caller, int service);

    LineFault fault_;
    uint16_t service_port_ = 0;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> applied_{false};
    std::thread thread_;
};

}  // namespace protocol_e2e

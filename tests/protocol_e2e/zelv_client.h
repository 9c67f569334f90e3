// A ZELV caller over loopback TCP for the service's load tests and its benchmark: it logs in,
// sends a record as frames and waits for every answer, each wait bounded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace protocol_e2e {

// The login line of `identity` (block size 200) and the key its check digits give.
std::string login_line_of(const std::string &identity, std::string &key);
// The frames a sender makes of `record` with `key` (open-tail packing, block size 200).
std::vector<std::string> frames_of_record(const std::string &record, const std::string &key);

// A connected socket to 127.0.0.1:port, or -1.
int connect_loopback(uint16_t port);
// Reads until `want` bytes came, the peer closed or `ms` passed.
std::string receive_bytes(int fd, size_t want, int ms);

struct CallResult {
    bool verified = false;   // the verification text came
    bool acked = false;      // every frame was ACKed, the last one included
    uint16_t local_port = 0; // the caller's own port, as the service sees it
    std::string failure;     // why not
};

// One whole call: login, every frame (a NAK sends it again, three tries), then hang-up.
CallResult send_record(uint16_t port, const std::string &identity, const std::string &record, int answer_ms);

}  // namespace protocol_e2e

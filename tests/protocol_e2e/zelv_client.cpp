// The loopback ZELV caller: frames built from the protocol's pure byte functions, blocking
// sockets with poll for every wait.
#include "zelv_client.h"

#include "services/protocol/protocol.h"
#include "services/protocol/verification.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace protocol_e2e {

using namespace zelvo::protocol;

// The check is taken over the header alone, before the space and the digits are added. The same
// digits become the key that frames_of_record needs, so the login line has to be built first.
std::string login_line_of(const std::string &identity, std::string &key)
{
    const std::string header = identity + "!2#200$(1.6)";
    char digits[9];
    crc_hex(_Crc32(header.data(), static_cast<uint16_t>(header.size())), digits);
    key = digits;
    return header + " " + key + "\n";
}

// Each chunk gets its own check digits, is packed together with them, masked with the key and
// closed by a newline. The key must not be empty, since its length is used as a divisor.
std::vector<std::string> frames_of_record(const std::string &record, const std::string &key)
{
    const size_t n = static_cast<size_t>(chunk_size(200, PACK_OPEN));
    std::vector<std::string> frames;
    // A chunk shorter than n ends the record. If n were 100, 250 bytes would give chunks of 100,
    // 100 and 50, while 200 bytes would give 100, 100 and an empty one that carries just its
    // check. An empty record therefore still makes one frame.
    for (size_t at = 0;;) {
        const std::string chunk = record.substr(at, n);
        char check[9];
        crc_hex8(_Crc32(chunk.data(), static_cast<uint16_t>(chunk.size())), check);
        const std::string plain = chunk + check;
        std::string packed(packed_open_length(plain.size()), '\0');
        pack7_open(reinterpret_cast<const uint8_t *>(plain.data()), plain.size(), reinterpret_cast<uint8_t *>(packed.data()));
        // The mask restarts with the key's first character in each frame. Its high bit lifts a
        // packed byte below 0x80 to 0x80 or above, clear of the newline that ends the frame: key
        // character '3' (0x33) gives mask 0xB3, and 0x41 becomes 0xF2.
        for (size_t i = 0; i < packed.size(); ++i)
            packed[i] = static_cast<char>(static_cast<uint8_t>(packed[i]) ^ (static_cast<uint8_t>(key[i % key.size()]) | 0x80));
        frames.push_back(packed + "\n");
        at += chunk.size();
        if (chunk.size() < n)
            return frames;
    }
}

int connect_loopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    // Small frames leave at once instead of waiting for earlier data to be acknowledged by TCP.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A timeout, a close and an error all give back what had come so far, so callers must check the
// length or the content.
std::string receive_bytes(int fd, size_t want, int ms)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[256];
        // Reading no more than is still wanted leaves later bytes in the socket for the next call,
        // such as an answer that follows the verification text.
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, want - got.size()), 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

namespace {

// MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end the
// test. A partly sent frame counts as a failure too.
bool send_all(int fd, const std::string &bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

CallResult send_record(uint16_t port, const std::string &identity, const std::string &record, int answer_ms)
{
    CallResult result;
    const int fd = connect_loopback(port);
    if (fd < 0) {
        result.failure = "cannot connect";
        return result;
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // Taken before the login, so that a call that fails there can still be identified by its port.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) == 0)
        result.local_port = ntohs(local.sin_port);
    std::string key;
    const std::string login = login_line_of(identity, key);
    const std::string verify = VERIFICATION_TEXT;
    if (!send_all(fd, login) || receive_bytes(fd, verify.size(), answer_ms) != verify) {
        result.failure = "login not verified";
        close(fd);
        return result;
    }
    result.verified = true;
    for (const std::string &frame : frames_of_record(record, key)) {
        bool acked = false;
        // An answer other than ACK uses up one of three tries. A failed send or a silent peer
        // gives up at once, so a dead connection costs one wait instead of three.
        for (int tries = 0; tries < 3 && !acked; ++tries) {
            if (!send_all(fd, frame))
                break;
            const std::string answer = receive_bytes(fd, 1, answer_ms);
            if (answer.empty())
                break;
            acked = answer[0] == static_cast<char>(ACK);
        }
        if (!acked) {
            result.failure = "frame not acknowledged";
            close(fd);
            return result;
        }
    }
    result.acked = true;
    close(fd);
    return result;
}

}  // namespace protocol_e2e

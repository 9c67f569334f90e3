// The damaging relay of the resend tests: poll on both sockets, copy what comes, change one
// byte of one direction on its way.
#include "line_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace protocol_e2e {
namespace {

// send may take only part of the bytes, so it is called until all are gone. MSG_NOSIGNAL makes a
// closed peer an error return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool LineRelay::start(uint16_t service_port, LineFault fault)
{
    fault_ = fault;
    service_port_ = service_port;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one. getsockname below reads it back into
    // `port_`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0)
        return false;
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because run() reads the listener, the service port and the fault without a
    // lock.
    thread_ = std::thread([this] { run(); });
    return true;
}

// The thread sees the flag after at most one 20 ms poll if it is idle. It is joined before the
// listener is closed, so it never polls a closed descriptor.
void LineRelay::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
}

// Serves one connection at a time, since relay() runs in this same thread. Further callers wait in
// the listen queue.
void LineRelay::run()
{
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        const int caller = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0)
            continue;
        const int service = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(service_port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(service, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            relay(caller, service);
        close(service);
        close(caller);
    }
}

void LineRelay::relay(int caller, int service)
{
    // The counts start again with each connection, but `applied_` does not. The fault strikes
    // once, and a later connection passes unchanged.
    size_t counted[2] = {0, 0};   // bytes passed toward the service, toward the caller
    const int wanted = fault_.direction == LineFault::Direction::ToService ? 0 : 1;
    while (!stopping_) {
        pollfd p[2] = {{caller, POLLIN, 0}, {service, POLLIN, 0}};
        if (poll(p, 2, 20) <= 0)
            continue;
        for (int side = 0; side < 2; ++side) {
            // A hang-up or error also leads to recv, whose result of 0 or less ends the relay.
            // Ignoring it would make poll return at once, over and over.
            if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[512];
            const ssize_t n = recv(p[side].fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            std::string bytes(buffer, static_cast<size_t>(n));
            // The offset counts from the start of the direction, not of this read. With offset 700
            // and 512 bytes already passed, the byte at index 188 of this read is hit.
            if (side == wanted && !applied_ && fault_.offset >= counted[side] &&
                fault_.offset < counted[side] + bytes.size()) {
                const size_t at = fault_.offset - counted[side];
                if (fault_.kind == LineFault::Kind::Flip)
                    bytes[at] = static_cast<char>(static_cast<uint8_t>(bytes[at]) ^ fault_.value);
                else
                    bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<char>(fault_.value));
                applied_ = true;
            }
            // Adds the bytes received, not those sent on, so an inserted byte doesn't shift the
            // count.
            counted[side] += static_cast<size_t>(n);
            if (!send_all(side == 0 ? service : caller, bytes))
                return;
        }
    }
}

}  // namespace protocol_e2e

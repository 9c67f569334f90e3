// Measures a 600-byte transfer from the start of the login to the last ACK through zelvo-modem
// (paced at the line rate) to zelvo-service, and compares it with the time the bytes of the
// exchange need on the line at that rate (10 bits a byte): login line, verification text,
// frames and ACKs.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/profile/profile.h"
#include "services/clock/clock.h"
#include "services/modem/response.h"
#include "services/protocol/protocol.h"
#include "services/serial/serial.h"
#include "tool_process.h"

using namespace protocol_e2e;

namespace {

constexpr char HEADER[] = "136ZELVO01!2#200$(1.6)";
constexpr int BLOCK = 200;
// record_bytes() pads up to exactly this size, so it must not drop below the 373 bytes of the
// unpadded record: the size_t subtraction there would wrap.
constexpr size_t RECORD_SIZE = 600;

std::string record_bytes()
{
    std::string record = "136ZELVO01";
    for (int i = 2; i <= 42; ++i)
        record += "\tfield " + std::to_string(i);
    record += "\r\n";
    // Index 12 lies just past the second field's tab and first letter, so the 227 padding bytes
    // widen that one field and leave the 42 fields and the closing CRLF as they were.
    record.insert(12, std::string(RECORD_SIZE - record.size(), 'x'));
    return record;
}

// Bytes of the exchange on the line: the login line, the verification text, every frame with
// its LF, one ACK per frame.
size_t line_bytes(const std::string &record)
{
    char key[9];
    zelvo::protocol::crc_hex(_Crc32(HEADER, static_cast<uint16_t>(std::strlen(HEADER))), key);
    // Header and CRC digits with one more byte after each, then the 10 bytes of the verification
    // text: with 8 digits, 22 + 1 + 8 + 1 + 10 = 42.
    size_t total = std::strlen(HEADER) + 1 + std::strlen(key) + 1 + 10;
    const size_t n = static_cast<size_t>(zelvo::protocol::chunk_size(BLOCK, zelvo::protocol::PACK_OPEN));
    for (size_t at = 0;;) {
        const size_t chunk = std::min(n, record.size() - at);
        total += zelvo::protocol::packed_open_length(chunk + 8) + 1 + 1;
        at += chunk;
        // Only a chunk shorter than n ends the count, so a record that is an exact multiple of n
        // costs one more, empty frame: if n were 200, 600 bytes would count as 200, 200, 200 and
        // 0.
        if (chunk < n)
            break;
    }
    return total;
}

}  // namespace

int main(int argc, char **argv)
{
    long rate = 2400;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    }
    char dir_name[] = "/tmp/zelvo-bench-XXXXXX";
    if (!mkdtemp(dir_name))
        return 1;
    const std::string dir = dir_name;
    setenv("ZELVO_WINDIR", dir.c_str(), 1);

    ToolProcess service;
    ToolProcess modem;
    if (!service.start("zelvo-service", {"--port", "0", "--db", dir + "/bench.db"}, dir + "/service.log"))
        return 1;
    // Port 0 lets the system choose a free port, so the real one is read from behind the last
    // colon of the service's first line. The modem can start only after this, because its phone
    // book needs the number.
    const std::string listening = service.first_line(10000);
    const std::string port = listening.substr(listening.rfind(':') + 1);
    if (!modem.start("zelvo-modem", {"--book", "5551234=127.0.0.1:" + port, "--rate", std::to_string(rate),
                                     "--connect-ms", "100"},
                     dir + "/modem.log"))
        return 1;
    // The last word of the modem's first line names its terminal; it is entered as COM1, the port
    // that _CommOpen("1") asks for below.
    const std::string line = modem.first_line(10000);
    zelvo::plat::WriteProfileString("ports", "COM1", line.substr(line.rfind(' ') + 1).c_str());

    const std::string record = record_bytes();
    const std::string path = dir + "/zelvtovr.txt";
    std::ofstream(path, std::ios::binary) << record;
    // At 10 bits a byte, 2400 bit/s carries 240 bytes a second, so 720 bytes would give a bound of
    // 3 s.
    const double bound = static_cast<double>(line_bytes(record)) * 10.0 / static_cast<double>(rate);

    std::printf("transfer of %zu bytes at %ld bit/s: %zu bytes on the line, bound %.3f s\n", record.size(), rate,
                line_bytes(record), bound);
    std::printf("%-5s %-10s %-10s %-8s %s\n", "run", "measured", "bound", "ratio", "result");
    double total = 0;
    int good = 0;
    for (int run = 1; run <= runs; ++run) {
        if (_CommOpen("1", rate, 'N', 8, 1) != 0) {
            std::printf("cannot open the modem's terminal\n");
            break;
        }
        _CommSendString("ATE1V1Q0\r");
        ttrap(200, "OK", static_cast<const char *>(nullptr));
        _CommSendString("ATDT5551234\r");
        // 0 stands for CONNECT, the first text listed. Any other result ends the loop, which
        // leaves good below runs and makes the exit status 1.
        if (ttrap(1000, "CONNECT", "NO CARRIER", static_cast<const char *>(nullptr)) != 0) {
            std::printf("no CONNECT\n");
            break;
        }
        ttrap(50, "\n", static_cast<const char *>(nullptr));   // the rest of the CONNECT line
        char key[12] = {};
        // Dialling and the CONNECT line are over by now, so the time covers only what line_bytes()
        // counts.
        const auto start = std::chrono::steady_clock::now();
        const int16_t login = _ServiceLogin(HEADER, key, 20, rate, rate);
        // The login fills in the key that the file transfer needs, so a failed login skips the
        // sending and is shown as send -1.
        const int16_t sent = login == 1 ? _SendFile(path.c_str(), key, 3, zelvo::protocol::PACK_OPEN, BLOCK, 10) : -1;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-5d %-10.3f %-10.3f %-8.3f login %d, send %d\n", run, seconds, bound, seconds / bound, login, sent);
        if (login == 1 && sent == 0) {
            total += seconds;
            ++good;
        }
        // A Hayes modem takes +++ as an escape only after about a second of silence on the line;
        // sent sooner, it would pass as data and the ATH after it would not hang up.
        _WaitMillis(1100);
        _CommSendString("+++");
        ttrap(300, "OK", static_cast<const char *>(nullptr));
        _CommSendString("ATH\r");
        ttrap(200, "OK", static_cast<const char *>(nullptr));
        _CommClose();
    }
    if (good > 0)
        std::printf("mean ratio over %d runs: %.3f (goal: at most 1.10)\n", good, total / good / bound);
    modem.stop();
    service.stop();
    std::system(("rm -rf '" + dir + "'").c_str());
    // The ratio is only reported: a slow transfer still exits with 0, a failed one does not.
    return good == runs ? 0 : 1;
}

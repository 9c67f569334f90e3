// Fuzzing the registration service's decoding of a call: any bytes, split anywhere, after no
// login, after a valid login, or as valid frames built around the fuzzer's data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "services/protocol/protocol.h"
#include "tools/zelvo-service/call.h"

namespace {

using namespace zelvo::protocol;

const std::string HEADER = "136FUZZ!2#128$(1.6)";

std::string login_line(std::string &key)
{
    char digits[9];
    crc_hex(_Crc32(HEADER.data(), static_cast<uint16_t>(HEADER.size())), digits);
    key = digits;
    return HEADER + " " + key + "\n";
}

// A correct frame around `data` (at most the chunk size), built without the library's buffers.
std::string frame_of(const uint8_t *data, size_t n, const std::string &key)
{
    std::vector<uint8_t> plain(data, data + n);
    char digits[9];
    crc_hex8(_Crc32(data, static_cast<uint16_t>(n)), digits);
    plain.insert(plain.end(), digits, digits + 8);
    std::vector<uint8_t> packed(packed_open_length(plain.size()));
    const size_t length = pack7_open(plain.data(), plain.size(), packed.data());
    std::string k = key;
    _XorCipher(packed.data(), static_cast<uint16_t>(length), k.data());
    return std::string(packed.begin(), packed.begin() + static_cast<long>(length)) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t split = static_cast<uint8_t>(data[0] / 3 + 1);
    ++data;
    --size;

    int stored = 0;
    zelvo::service::Call call([&stored](const zelvo::service::Login &login, const std::string &record) {
        // What reaches the store is always from a checked login.
        if (login.identity.empty() || login.block_size < MIN_BLOCK_SIZE || record.size() > 65536)
            __builtin_trap();
        ++stored;
        return true;
    });
    std::string reply;
    std::string key;
    std::string input;
    if (mode >= 1)
        input = login_line(key);
    if (mode == 2) {
        // Frames of the fuzzer's data in chunks, then the rest as it is.
        const size_t chunk = static_cast<size_t>(chunk_size(128, PACK_OPEN));
        size_t at = 0;
        while (at < size && at < 4 * chunk) {
            const size_t n = std::min<size_t>(data[at] % (chunk + 1), size - at);
            input += frame_of(data + at, n, key);
            at += n + 1;
        }
        if (at < size)
            input.append(reinterpret_cast<const char *>(data + at), size - at);
    } else {
        input.append(reinterpret_cast<const char *>(data), size);
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(input.data());
    for (size_t at = 0; at < input.size(); at += split)
        call.feed(bytes + at, std::min<size_t>(split, input.size() - at), reply);
    if (stored > 1)
        __builtin_trap();   // one call stores at most one registration

    // The checks on their own, with the raw bytes.
    zelvo::service::Login login;
    zelvo::service::check_login_line(std::string_view(reinterpret_cast<const char *>(data), size), login);
    std::string out;
    zelvo::service::check_frame(std::string_view(reinterpret_cast<const char *>(data), size), "1a2b", 128, out);
    return 0;
}

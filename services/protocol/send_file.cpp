// Sending a file as acknowledged frames: chunks of the data size, the Ctrl-Z rules, the empty
// last frame, partial writes continued, NAK and time-out counting.
#include "platform/files/files.h"
#include "services/clock/clock.h"
#include "services/common/allocator.h"
#include "services/modem/response.h"
#include "services/protocol/protocol.h"
#include "services/serial/serial.h"
#include "services/status/status.h"
#include "zelvsys.h"

#include <cstdlib>

namespace {

namespace plat = zelvo::plat;
using namespace zelvo::protocol;

constexpr char ACK_TEXT[] = {static_cast<char>(ACK), '\0'};
constexpr char NAK_TEXT[] = {static_cast<char>(NAK), '\0'};
constexpr int32_t WRITE_RETRY_MS = 250;
// Writes in a row that take nothing before the line counts as dead (10 seconds).
constexpr int MAX_STALLED_WRITES = 40;

// Every way out of _SendFile closes the file and gives back both buffers.
struct SendResources {
    plat::HFILE file = plat::HFILE_ERROR;
    uint8_t *frame = nullptr;
    bool pack_taken = false;

    ~SendResources()
    {
        if (file != plat::HFILE_ERROR)
            plat::close_file(file);
        if (frame != nullptr)
            _MemFree(frame);
        if (pack_taken)
            _PackBufferGive();
    }
};

// Writes the frame, continuing a partial write after 250 ms. False when the line takes nothing
// for MAX_STALLED_WRITES writes in a row.
bool write_frame(const uint8_t *frame, int length)
{
    int left = length;
    int stalled = 0;
    while (left > 0) {
        int count = _CommWriteString(frame, static_cast<int16_t>(left));
        if (count >= left)
            return true;
        // A negative count is an error with the bytes written in its magnitude, except -1: the
        // driver's answer when nothing was taken (a device gone away). Counting that as one
        // byte would skip a byte per try and keep a dead line busy 250 ms per byte of the frame.
        count = count == -1 ? 0 : std::abs(count);
        if (count > left)
            count = left;
        _StatusReport(4, 0, "_CommWriteString() wrote %d of %d bytes", count, left);
        stalled = count == 0 ? stalled + 1 : 0;
        if (stalled >= MAX_STALLED_WRITES)
            return false;
        frame += count;
        left -= count;
        _WaitMillis(WRITE_RETRY_MS);
    }
    return true;
}

// Reads up to `count` bytes, going on after a short read until the end of the file, so that a
// chunk is short only at the end. Bytes read, or -1 on a read error.
int32_t read_chunk(plat::HFILE file, uint8_t *buffer, int32_t count)
{
    int32_t total = 0;
    while (total < count) {
        const int32_t got = plat::read_file(file, buffer + total, count - total);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

}  // namespace

int16_t _SendFile(const char *path, char *key, int16_t tries, int16_t packing_mode,
                  int16_t block_size, int16_t seconds)
{
    // The block size must be one the frames can carry.
    _StatusReport(4, 0, "transmission blocksize = %d, timeout = %d", block_size, seconds);
    if (block_size < MIN_BLOCK_SIZE || block_size > MAX_BLOCK_SIZE || key == nullptr)
        return ZELVO_ERR_TRANSFER;

    // Open the file.
    SendResources held;
    held.file = path != nullptr ? plat::open_for_reading(path) : plat::HFILE_ERROR;
    if (held.file == plat::HFILE_ERROR)
        return ZELVO_ERR_FILE;

    // The packing buffer and the frame buffer (twice the block: packing may grow it).
    held.pack_taken = _PackBufferTake(static_cast<uint16_t>(block_size)) == 0;
    if (held.pack_taken)
        held.frame = static_cast<uint8_t *>(_MemAlloc(static_cast<uint16_t>(2 * block_size)));
    if (!held.pack_taken || held.frame == nullptr)
        return ZELVO_ERR_NO_MEMORY;
    uint8_t *const frame = held.frame;

    // Chunks of the data size that fits one frame.
    const int full = chunk_size(block_size, packing_mode);
    bool have_read_ahead = false;
    uint8_t read_ahead = 0;
    int last_count = 0;
    bool empty_sent = false;
    bool short_sent = false;   // a frame with fewer than N data bytes went out: the end

    for (;;) {
        // The next chunk.
        const int first = have_read_ahead ? 1 : 0;
        const int32_t got = read_chunk(held.file, frame + first, full - first);
        if (got < 0) {
            // A read error is not the end of the file: the service must not get half of it
            // as a complete record.
            _StatusReport(4, 0, "error reading the file to send");
            return ZELVO_ERR_FILE;
        }
        int n;
        if (got > 0 || have_read_ahead) {
            if (have_read_ahead)
                frame[0] = read_ahead;
            have_read_ahead = false;
            n = first + got;
            last_count = n;
            _StatusReport(4, 0, "we read %d bytes", n);
            if (frame[n - 1] == CTRL_Z) {
                uint8_t next;
                const int32_t more = read_chunk(held.file, &next, 1);
                if (more < 0) {
                    _StatusReport(4, 0, "error reading the file to send");
                    return ZELVO_ERR_FILE;
                }
                if (more == 1) {
                    _StatusReport(4, 0, "^Z is not at end of file");
                    read_ahead = next;
                    have_read_ahead = true;
                } else {
                    _StatusReport(4, 0, "eating the ^Z");
                    --n;
                }
            }
        } else {
            // A full chunk whose last byte was an eaten Ctrl-Z went out short already, and the
            // service took it as the last frame: no empty frame may follow it.
            if ((last_count != full && last_count != 0) || empty_sent || short_sent)
                break;   // the end was sent
            empty_sent = true;
            n = 0;
        }

        if (n < full)
            short_sent = true;

        // Pack, check and encipher the chunk into a frame.
        uint16_t length = static_cast<uint16_t>(n);
        _BuildFrame(frame, &length, key, packing_mode);
        _StatusReport(4, 0, "after encryption, length = %d", length);
        _StatusReport(4, 0, "sending a block...");

        // Send it whole.
        if (!write_frame(frame, length))
            return ZELVO_ERR_TRANSFER;

        // Wait for its ACK; a NAK sends it again, a time-out or a NAK uses up a try.
        bool acknowledged = false;
        for (int t = tries; t > 0 && !acknowledged;) {
            _StatusReport(4, 0, "waiting for ACK/NAK...");
            const int16_t answer = ttrap(static_cast<int32_t>(seconds) * 100, ACK_TEXT, NAK_TEXT,
                                         static_cast<const char *>(nullptr));
            switch (answer) {
            case 0:
                _StatusReport(4, 0, "we got ACKed!");
                acknowledged = true;
                break;
            case 1:
                _StatusReport(4, 0, "we got NAKed!");
                if (--t > 0) {
                    _StatusReport(4, 0, "re-sending a block...");
                    _CommWriteString(frame, static_cast<int16_t>(length));
                }
                break;
            case WAIT_TIMED_OUT:
                _StatusReport(4, 0, "we timed out!");
                --t;
                break;
            case WAIT_ABORTED:
                return ZELVO_ERR_ABORTED;
            case -1:
                _StatusReport(4, 0, "a ttrap error occurred!");
                return ZELVO_ERR_TRANSFER;
            default:
                break;
            }
        }
        if (!acknowledged)
            return ZELVO_ERR_TRANSFER;
    }

    // Every frame was acknowledged.
    plat::close_file(held.file);
    held.file = plat::HFILE_ERROR;
    _StatusReport(2, 225, nullptr);
    return 0;
}

// The service's side of a call: telnet negotiation skipped, the login line and the frames
// checked, answered with the verification text, ACK or NAK, and the record handed to the store.
#include "tools/zelvo-service/call.h"

#include "services/protocol/protocol.h"
#include "services/protocol/verification.h"

#include <charconv>

namespace zelvo::service {
namespace {

using namespace zelvo::protocol;

constexpr uint8_t IAC = 0xFF;
constexpr uint8_t SB = 250;
constexpr uint8_t SE = 240;
constexpr uint8_t WILL = 251;
constexpr uint8_t DONT = 254;
constexpr size_t MAX_NEGOTIATION = 1024;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool parse_number(std::string_view text, int &value)
{
    if (text.empty() || text.size() > 6)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// An identity a card can send: at most MAX_IDENTITY characters of the card's Windows-1252 text,
// none of them a control character (C0, DEL, or one of the five bytes the code page leaves
// undefined, which read as C1 controls).
bool sendable_identity(std::string_view identity)
{
    if (identity.size() > MAX_IDENTITY)
        return false;
    for (char ch : identity) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)
            return false;
    }
    return true;
}

}  // namespace

LoginCheck check_login_line(std::string_view line, Login &login)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() >= LOGIN_LINE_SIZE)
        return LoginCheck::BadCheck;
    const size_t blank = line.rfind(' ');
    if (blank == std::string_view::npos)
        return LoginCheck::BadCheck;
    const std::string_view header = line.substr(0, blank);
    const std::string_view key = line.substr(blank + 1);
    if (key.empty() || key.size() > 8)
        return LoginCheck::BadCheck;
    for (char c : key)
        if (!is_lower_hex(c))
            return LoginCheck::BadCheck;
    char expected[9];
    crc_hex(_Crc32(header.data(), static_cast<uint16_t>(header.size())), expected);
    if (key != expected)
        return LoginCheck::BadCheck;

    // identity ! protocol # block size $ (version)
    const size_t dollar = header.rfind('$');
    const size_t hash = header.rfind('#', dollar);
    const size_t bang = header.rfind('!', hash);
    if (dollar == std::string_view::npos || hash == std::string_view::npos ||
        bang == std::string_view::npos || hash == 0 || bang >= hash || hash >= dollar)
        return LoginCheck::BadHeader;
    Login parsed;
    parsed.identity = std::string(header.substr(0, bang));
    if (!parse_number(header.substr(bang + 1, hash - bang - 1), parsed.protocol) ||
        !parse_number(header.substr(hash + 1, dollar - hash - 1), parsed.block_size))
        return LoginCheck::BadHeader;
    const std::string_view version = header.substr(dollar + 1);
    if (version.size() < 2 || version.front() != '(' || version.back() != ')')
        return LoginCheck::BadHeader;
    parsed.version = std::string(version.substr(1, version.size() - 2));
    // Only the ZELV protocol is spoken, with the block sizes a sender can use.
    if (parsed.protocol != 2 || parsed.block_size < MIN_BLOCK_SIZE ||
        parsed.block_size > MAX_BLOCK_SIZE || parsed.identity.empty())
        return LoginCheck::BadHeader;
    if (!sendable_identity(parsed.identity))
        return LoginCheck::BadIdentity;
    parsed.key = std::string(key);
    login = std::move(parsed);
    return LoginCheck::Ok;
}

FrameCheck check_frame(std::string_view frame, const std::string &key, int block_size,
                       std::string &data)
{
    const size_t limit = packed_open_length(chunk_size(block_size, PACK_OPEN) + CHECK_DIGITS);
    if (frame.size() < packed_open_length(CHECK_DIGITS) || frame.size() > limit ||
        (frame.size() - 1) % 8 == 7 || key.empty())
        return FrameCheck::BadLength;
    std::string plain(frame);
    size_t at = 0;
    for (char &c : plain) {
        c = static_cast<char>(static_cast<uint8_t>(c) ^ (static_cast<uint8_t>(key[at]) | 0x80));
        if (++at == key.size())
            at = 0;
        if (static_cast<uint8_t>(c) & 0x80)
            return FrameCheck::BadByte;
    }
    if (plain.back() != '\0')
        return FrameCheck::BadByte;
    auto *bytes = reinterpret_cast<uint8_t *>(plain.data());
    const size_t length = unpack7_open(bytes, plain.size());
    const size_t n = length - CHECK_DIGITS;
    char expected[9];
    crc_hex8(_Crc32(bytes, static_cast<uint16_t>(n)), expected);
    if (std::string_view(plain.data() + n, CHECK_DIGITS) != expected)
        return FrameCheck::BadCheck;
    if (n > static_cast<size_t>(chunk_size(block_size, PACK_OPEN)))
        return FrameCheck::TooMuchData;
    data.assign(plain.data(), n);
    return FrameCheck::Ok;
}

Call::Call(Store store, Limits limits) : store_(std::move(store)), limits_(limits) {}

Call::Call(Submit submit, Limits limits) : submit_(std::move(submit)), limits_(limits) {}

void Call::feed(const uint8_t *bytes, size_t count, std::string &reply)
{
    for (size_t i = 0; i < count; ++i) {
        switch (phase_) {
        case Phase::Negotiation:
            negotiation_byte(bytes[i], reply);
            break;
        case Phase::Login:
        case Phase::Frames:
            line_byte(bytes[i], reply);
            break;
        case Phase::Storing:
            // The sender waits for the last frame's answer; whatever comes meanwhile waits too.
            if (held_.size() < MAX_NEGOTIATION)
                held_.push_back(static_cast<char>(bytes[i]));
            break;
        case Phase::Done:
            done_byte(bytes[i], reply);
            break;
        case Phase::Dropped:
            return;
        }
    }
}

// Bridges open a call with telnet option negotiation; it is skipped, never answered.
void Call::negotiation_byte(uint8_t byte, std::string &reply)
{
    if (++telnet_bytes_ > MAX_NEGOTIATION) {
        phase_ = Phase::Login;
        line_byte(byte, reply);
        return;
    }
    switch (telnet_state_) {
    case 0:
        if (byte == IAC) {
            telnet_state_ = 1;
            return;
        }
        phase_ = Phase::Login;
        line_byte(byte, reply);
        return;
    case 1:
        if (byte >= WILL && byte <= DONT)
            telnet_state_ = 2;
        else if (byte == SB)
            telnet_state_ = 3;
        else if (byte == IAC) {        // a doubled 0xFF is a data byte
            telnet_state_ = 0;
            phase_ = Phase::Login;
            line_byte(byte, reply);
        } else
            telnet_state_ = 0;
        return;
    case 2:
        telnet_state_ = 0;
        return;
    case 3:
        if (byte == IAC)
            telnet_state_ = 4;
        return;
    default:
        telnet_state_ = byte == SE ? 0 : 3;
        return;
    }
}

void Call::line_byte(uint8_t byte, std::string &reply)
{
    if (byte == FRAME_END) {
        if (line_overflow_) {
            // An over-long line is refused as a whole.
            line_.clear();
            line_overflow_ = false;
            reply.push_back(static_cast<char>(NAK));
            ++naks_;
            if (phase_ == Phase::Login ? ++login_failures_ >= limits_.max_login_failures
                                       : ++frame_failures_ >= limits_.max_frame_failures)
                drop("too many bad lines");
            return;
        }
        if (phase_ == Phase::Login)
            login_line(reply);
        else
            frame_line(reply);
        line_.clear();
        return;
    }
    const size_t limit = phase_ == Phase::Login
                             ? LOGIN_LINE_SIZE
                             : packed_open_length(chunk_size(login_.block_size, PACK_OPEN) +
                                                  CHECK_DIGITS) + 1;
    if (line_.size() >= limit) {
        line_overflow_ = true;
        line_.clear();
    }
    if (!line_overflow_)
        line_.push_back(static_cast<char>(byte));
}

void Call::login_line(std::string &reply)
{
    if (check_login_line(line_, login_) == LoginCheck::Ok) {
        reply.append(VERIFICATION_TEXT);
        phase_ = Phase::Frames;
        return;
    }
    reply.push_back(static_cast<char>(NAK));
    ++naks_;
    if (++login_failures_ >= limits_.max_login_failures)
        drop("no valid login line");
}

void Call::frame_line(std::string &reply)
{
    std::string data;
    // A caller that missed the verification text sends its login line again: answer it again
    // as long as no frame has come.
    Login again;
    if (frames_ == 0 && check_login_line(line_, again) == LoginCheck::Ok) {
        login_ = std::move(again);
        reply.append(VERIFICATION_TEXT);
        return;
    }
    if (check_frame(line_, login_.key, login_.block_size, data) != FrameCheck::Ok) {
        reply.push_back(static_cast<char>(NAK));
        ++naks_;
        if (++frame_failures_ >= limits_.max_frame_failures)
            drop("too many bad frames");
        return;
    }
    // The frames carry no sequence number, and the cipher starts again at every frame: a frame
    // byte-identical to the one just accepted is the sender sending it again (its ACK was lost
    // or turned into a NAK on the line). It is acknowledged again and not appended.
    if (!last_frame_.empty() && line_ == last_frame_) {
        ++resends_;
        reply.push_back(static_cast<char>(ACK));
        return;
    }
    if (record_.size() + data.size() > limits_.max_record) {
        // Answered at once, so that the sender fails fast instead of waiting out its tries.
        reply.push_back(static_cast<char>(NAK));
        ++naks_;
        drop("record longer than the largest taken");
        return;
    }
    const bool last = data.size() < static_cast<size_t>(chunk_size(login_.block_size, PACK_OPEN));
    if (last) {
        // The record is complete only with the short frame; it is stored before that frame is
        // acknowledged, so an ACK always means the record is kept.
        std::string whole = record_ + data;
        if (submit_) {
            storing_ = std::move(whole);
            last_storing_line_ = line_;
            phase_ = Phase::Storing;
            submit_(login_, storing_);
            return;
        }
        if (!store_ || !store_(login_, whole)) {
            reply.push_back(static_cast<char>(NAK));
            ++naks_;
            if (++frame_failures_ >= limits_.max_frame_failures)
                drop("the record could not be stored");
            return;
        }
        record_ = std::move(whole);
        ++frames_;
        frame_failures_ = 0;
        last_frame_ = line_;
        reply.push_back(static_cast<char>(ACK));
        phase_ = Phase::Done;
        return;
    }
    record_ += data;
    ++frames_;
    frame_failures_ = 0;
    last_frame_ = line_;
    reply.push_back(static_cast<char>(ACK));
}

void Call::stored(bool kept, std::string &reply)
{
    if (phase_ != Phase::Storing)
        return;
    if (kept) {
        record_ = std::move(storing_);
        ++frames_;
        frame_failures_ = 0;
        last_frame_ = last_storing_line_;
        reply.push_back(static_cast<char>(ACK));
        phase_ = Phase::Done;
    } else {
        storing_.clear();
        reply.push_back(static_cast<char>(NAK));
        ++naks_;
        phase_ = Phase::Frames;
        if (++frame_failures_ >= limits_.max_frame_failures)
            drop("the record could not be stored");
    }
    std::string held;
    held.swap(held_);
    line_.clear();
    feed(reinterpret_cast<const uint8_t *>(held.data()), held.size(), reply);
}

// After the last frame the record is stored; a resend of that frame (its ACK was lost) is
// acknowledged again, and a damaged copy of it NAKed, so that the sender tries once more.
void Call::done_byte(uint8_t byte, std::string &reply)
{
    if (byte != FRAME_END) {
        if (line_.size() <= last_frame_.size())
            line_.push_back(static_cast<char>(byte));
        return;
    }
    if (line_ == last_frame_) {
        ++resends_;
        reply.push_back(static_cast<char>(ACK));
    } else if (frame_failures_ < limits_.max_frame_failures) {
        ++frame_failures_;
        ++naks_;
        reply.push_back(static_cast<char>(NAK));
    }
    line_.clear();
}

void Call::drop(const char *reason)
{
    phase_ = Phase::Dropped;
    drop_reason_ = reason;
}

}  // namespace zelvo::service

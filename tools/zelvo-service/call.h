// One call to the registration service as a state machine fed with the caller's bytes: telnet
// negotiation skipped at the start, the login line checked, frames unciphered, unpacked and
// checked, ACK or NAK answered, and the finished record handed to the store. Every length is
// bounded; no input can make it read or write outside its buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zelvo::service {

struct Login {
    std::string identity;    // the caller's login identity (client code and product code)
    int protocol = 0;
    int block_size = 0;
    std::string version;
    std::string key;         // the check digits, the session key of the frames
};

// The longest login identity a card sends: the client code and at most 11 characters of the
// customer code.
constexpr size_t MAX_IDENTITY = 14;

enum class LoginCheck { Ok, BadCheck, BadHeader, BadIdentity };
// Checks a login line (without its LF; a CR before the LF is allowed) and reads its header.
// An identity no card sends (longer than MAX_IDENTITY, or with control characters) is refused.
LoginCheck check_login_line(std::string_view line, Login &login);

enum class FrameCheck { Ok, BadLength, BadByte, BadCheck, TooMuchData };
// Unciphers, unpacks and checks one frame (without its LF); `data` receives its data bytes.
FrameCheck check_frame(std::string_view frame, const std::string &key, int block_size,
                       std::string &data);

constexpr size_t DEFAULT_MAX_RECORD = 65536;

struct Limits {
    size_t max_record = DEFAULT_MAX_RECORD;   // a longer transfer is NAKed and dropped
    int max_login_failures = 8;   // bad login lines before the call is dropped
    int max_frame_failures = 12;  // bad frames in a row before the call is dropped
};

class Call {
public:
    enum class Phase { Negotiation, Login, Frames, Storing, Done, Dropped };
    // Stores a finished record; false when it could not be stored (the last frame is NAKed).
    using Store = std::function<bool(const Login &login, const std::string &record)>;
    // Hands a finished record to a store that answers later through stored().
    using Submit = std::function<void(const Login &login, const std::string &record)>;

    Call(Store store, Limits limits = {});
    Call(Submit submit, Limits limits);
    // Takes the caller's bytes; appends what is to be sent back to `reply`. While the record is
    // being stored, bytes are held and taken after stored().
    void feed(const uint8_t *bytes, size_t count, std::string &reply);
    // The answer of the store for the submitted record: the last frame is ACKed when it is kept,
    // else NAKed (the sender sends it again).
    void stored(bool kept, std::string &reply);

    Phase phase() const { return phase_; }
    const Login &login() const { return login_; }
    const std::string &record() const { return record_; }
    int frames() const { return frames_; }
    int naks() const { return naks_; }
    int resends() const { return resends_; }   // frames taken as resends of the one accepted
    const std::string &drop_reason() const { return drop_reason_; }

private:
    void negotiation_byte(uint8_t byte, std::string &reply);
    void line_byte(uint8_t byte, std::string &reply);
    void login_line(std::string &reply);
    void frame_line(std::string &reply);
    void done_byte(uint8_t byte, std::string &reply);
    void drop(const char *reason);

    Store store_;
    Submit submit_;
    Limits limits_;
    Phase phase_ = Phase::Negotiation;
    int telnet_state_ = 0;       // 0 none, 1 after IAC, 2 option byte due, 3 in SB, 4 IAC in SB
    size_t telnet_bytes_ = 0;
    std::string line_;
    bool line_overflow_ = false;
    Login login_;
    std::string record_;
    int login_failures_ = 0;
    int frame_failures_ = 0;
    int frames_ = 0;
    int naks_ = 0;
    int resends_ = 0;
    std::string last_frame_;     // the line of the frame accepted last
    std::string storing_;        // the whole record while the store works on it
    std::string last_storing_line_;   // the line of its last frame
    std::string held_;           // bytes that came while the record was being stored
    std::string drop_reason_;
};

}  // namespace zelvo::service

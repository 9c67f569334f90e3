// A communications driver in memory for tests: each port delivers scripted bytes at given times of
// the clock in use (the virtual clock in tests), answers what is written with scripted replies,
// and records every write, setting and DTR change.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "platform/comm/comm.h"

namespace zelvo::plat {

// What happened on a scripted port, in order, with the clock's millisecond time.
struct LineEvent {
    enum class Kind {
        Opened, Closed, Settings, DtrRaised, DtrDropped, FlushedTransmit, FlushedReceive, Wrote
    };
    uint32_t ms;
    Kind kind;
    uint32_t value;      // Settings: the BaudRate word; Wrote: bytes taken; Flushed*: bytes dropped
    std::string data;    // Wrote: the bytes taken
};

class ScriptedPort {
public:
    // Called after each write with the bytes just taken; may schedule input on the port.
    using WriteHandler = std::function<void(ScriptedPort &port, std::string_view written)>;
    // Called when DTR changes (true: raised).
    using DtrHandler = std::function<void(ScriptedPort &port, bool raised)>;

    // ---- input: bytes become readable once the clock reaches their time; they wait until read
    // or flushed, also while the port is closed ----
    ScriptedPort &deliver_at(uint32_t ms, std::string_view bytes);      // at clock time `ms`
    ScriptedPort &deliver_in(uint32_t delay_ms, std::string_view bytes); // `delay_ms` from now
    ScriptedPort &deliver(std::string_view bytes) { return deliver_in(0, bytes); }
    // One byte every `gap_ms`, the first at clock time `start_ms` (a line running at its pace).
    ScriptedPort &deliver_paced(uint32_t start_ms, uint32_t gap_ms, std::string_view bytes);

    // ---- replies ----
    // When the bytes written since the last reply that fired contain `trigger`, deliver `reply`
    // `delay_ms` after that write. `times` replies of this rule (-1: every time). Rules are
    // looked at in the order added; at one write the match that ends first fires first, and the
    // bytes up to its end are used up, so two rules with the same trigger answer its first and
    // second occurrence.
    ScriptedPort &answer(std::string_view trigger, std::string_view reply, uint32_t delay_ms = 0,
                         int times = 1);
    ScriptedPort &on_write(WriteHandler handler);
    // When DTR drops (SetCommState with fDtrDisable, or CLRDTR), deliver `reply` after `delay_ms`.
    ScriptedPort &answer_dtr_drop(std::string_view reply, uint32_t delay_ms = 0, int times = 1);
    ScriptedPort &on_dtr(DtrHandler handler);
    // Every byte written comes back at once (a modem echoing its commands).
    ScriptedPort &set_echo(bool on);
    // Written bytes leave the port one every `ms_per_byte` of the clock (0, the default: at once);
    // until then they wait in the transmit queue (GetCommError's cbOutQue), and a flush or a
    // close discards them. Echo and replies still answer at the write.
    ScriptedPort &set_transmit_pace(uint32_t ms_per_byte);

    // ---- faults ----
    ScriptedPort &set_held_elsewhere(bool held);      // OpenComm gives IE_OPEN
    ScriptedPort &set_open_result(int16_t result);    // OpenComm gives this negative result
    ScriptedPort &refuse_settings(bool refuse);       // SetCommState gives IE_DEFAULT
    ScriptedPort &set_modem_lines(bool present);      // without them, DTR cannot drop (as a pty)
    ScriptedPort &set_write_limit(int bytes);         // at most this many bytes per write (-1: all)
    ScriptedPort &fail_writes(bool fail);             // writes fail with nothing taken
    // From clock time `ms` the device is gone: reads and writes fail, nothing waits.
    ScriptedPort &disconnect_at(uint32_t ms);

    // ---- what the port saw ----
    const std::string &written() const { return written_; }  // every byte taken, in order
    std::string take_written();                               // the same, and forgets it
    std::string sent() const;        // the bytes that have left the port, in order
    int queued_output() const;       // written bytes that have not left yet
    int discarded_output() const { return discarded_output_; }  // dropped by flushes and closes
    int waiting_input() const;       // bytes due by now and not read
    int scheduled_input() const;     // bytes not read, due or not
    bool is_open() const { return open_; }
    bool dtr() const { return dtr_; }
    const DCB &state() const { return dcb_; }  // the settings last applied
    const std::vector<LineEvent> &events() const { return events_; }
    int count(LineEvent::Kind kind) const;
    int opens() const { return count(LineEvent::Kind::Opened); }

private:
    friend class ScriptedLine;
    struct Pending {
        uint32_t ms;
        uint64_t order;
        char byte;
    };
    struct Rule {
        std::string trigger;
        std::string reply;
        uint32_t delay_ms;
        int times;
    };
    struct DtrRule {
        std::string reply;
        uint32_t delay_ms;
        int times;
    };

    static uint32_t now();
    bool gone() const;
    void record(LineEvent::Kind kind, uint32_t value, std::string data = {});
    void set_dtr(bool raised);
    void took_write(std::string_view bytes);
    void fire_replies();
    void move_sent();          // bytes whose time has come leave the transmit queue
    int discard_output();      // empties the transmit queue; the bytes dropped

    std::deque<Pending> input_;    // kept in (time, order) order
    uint64_t next_order_ = 0;
    std::vector<Rule> rules_;
    std::vector<WriteHandler> write_handlers_;
    std::vector<DtrRule> dtr_rules_;
    std::vector<DtrHandler> dtr_handlers_;
    std::string unmatched_;        // written since the last reply fired
    std::string written_;
    struct Leaving {
        uint32_t ms;
        char byte;
    };
    std::deque<Leaving> output_;   // the transmit queue, by the time each byte leaves
    std::string sent_;
    uint32_t transmit_pace_ms_ = 0;
    int discarded_output_ = 0;
    std::vector<LineEvent> events_;
    DCB dcb_{};
    uint16_t event_word_ = 0;
    uint16_t errors_ = 0;
    bool open_ = false;
    bool dtr_ = false;
    bool echo_ = false;
    bool held_elsewhere_ = false;
    int16_t open_result_ = 0;
    bool refuse_settings_ = false;
    bool modem_lines_ = true;
    int write_limit_ = -1;
    bool fail_writes_ = false;
    bool has_disconnect_ = false;
    uint32_t disconnect_ms_ = 0;
};

// The driver: ports by name ("COM1" ...), made on first mention. A name never mentioned is a
// device that does not exist (OpenComm gives IE_BADID). Installs itself while it lives.
class ScriptedLine : public CommDriver {
public:
    ScriptedLine();                   // installs this driver
    ~ScriptedLine() override;         // puts the real driver back
    ScriptedLine(const ScriptedLine &) = delete;
    ScriptedLine &operator=(const ScriptedLine &) = delete;

    ScriptedPort &port(const std::string &name);
    bool has_port(const std::string &name) const { return ports_.count(name) != 0; }
    // Every driver call made, any function (the count of calls, to show that none was made).
    int calls() const { return calls_; }

    int16_t OpenComm(const char *name, uint16_t in_queue, uint16_t out_queue) override;
    int16_t CloseComm(int16_t cid) override;
    int16_t GetCommState(int16_t cid, DCB *dcb) override;
    int16_t SetCommState(const DCB *dcb) override;
    uint16_t GetCommError(int16_t cid, COMSTAT *stat) override;
    int16_t ReadComm(int16_t cid, void *buffer, int16_t count) override;
    int16_t WriteComm(int16_t cid, const void *buffer, int16_t count) override;
    int16_t FlushComm(int16_t cid, int16_t queue) override;
    int32_t EscapeCommFunction(int16_t cid, int16_t function) override;
    uint16_t *SetCommEventMask(int16_t cid, uint16_t mask) override;
    bool EnableCommNotification(int16_t cid, HWND window, int16_t in_threshold,
                                int16_t out_threshold) override;

private:
    ScriptedPort *open_port(int16_t cid);
    std::map<std::string, std::unique_ptr<ScriptedPort>> ports_;
    std::vector<ScriptedPort *> by_id_;   // identifier = index
    int calls_ = 0;
};

}  // namespace zelvo::plat

// The scripted communications driver of the tests: scheduled input on the clock in use, scripted
// replies to writes and DTR drops, and a record of what each port saw.
#include "platform/comm/scripted_line.h"

#include <algorithm>
#include <cstring>
#include "platform/clock/time_source.h"

namespace zelvo::plat {

// ---- ScriptedPort ---------------------------------------------------------------------------

uint32_t ScriptedPort::now() { return time_source().current_time_ms(); }

// The separate flag is needed because 0 is a valid disconnect time. The comparison includes the
// moment itself, so a port set to go at 500 is already gone at 500.
bool ScriptedPort::gone() const { return has_disconnect_ && now() >= disconnect_ms_; }

void ScriptedPort::record(LineEvent::Kind kind, uint32_t value, std::string data) {
    events_.push_back(LineEvent{now(), kind, value, std::move(data)});
}

// Keeps input_ sorted by time and then by order of scheduling, which waiting_input, ReadComm and
// FlushComm rely on when they treat the due bytes as a prefix of the queue. Bytes may be scheduled
// in any order of time: with bytes at 100 and 200 queued, one for 150 goes between them.
ScriptedPort &ScriptedPort::deliver_at(uint32_t ms, std::string_view bytes) {
    for (char byte : bytes) {
        Pending p{ms, next_order_++, byte};
        if (input_.empty() || input_.back().ms <= ms) {
            input_.push_back(p);   // the usual case: later than everything scheduled
            continue;
        }
        // Reached only when something later is already queued. The new byte has the highest order
        // number so far, so it lands after the bytes of the same millisecond and before the first
        // later one.
        auto at = std::upper_bound(input_.begin(), input_.end(), p,
                                   [](const Pending &a, const Pending &b) {
                                       return a.ms < b.ms || (a.ms == b.ms && a.order < b.order);
                                   });
        input_.insert(at, p);
    }
    return *this;
}

ScriptedPort &ScriptedPort::deliver_in(uint32_t delay_ms, std::string_view bytes) {
    return deliver_at(now() + delay_ms, bytes);
}

ScriptedPort &ScriptedPort::deliver_paced(uint32_t start_ms, uint32_t gap_ms,
                                          std::string_view bytes) {
    // With start 1000 and gap 10, "abc" becomes readable at 1000, 1010 and 1020.
    for (size_t i = 0; i < bytes.size(); ++i)
        deliver_at(start_ms + static_cast<uint32_t>(i) * gap_ms, bytes.substr(i, 1));
    return *this;
}

ScriptedPort &ScriptedPort::answer(std::string_view trigger, std::string_view reply,
                                   uint32_t delay_ms, int times) {
    // An empty trigger would match at position 0 and use up no text, so a rule with times -1 would
    // keep fire_replies looping forever. A rule with times 0 could never fire.
    if (!trigger.empty() && times != 0)
        rules_.push_back(Rule{std::string(trigger), std::string(reply), delay_ms, times});
    return *this;
}

ScriptedPort &ScriptedPort::on_write(WriteHandler handler) {
    write_handlers_.push_back(std::move(handler));
    return *this;
}

ScriptedPort &ScriptedPort::answer_dtr_drop(std::string_view reply, uint32_t delay_ms, int times) {
    if (times != 0) dtr_rules_.push_back(DtrRule{std::string(reply), delay_ms, times});
    return *this;
}

ScriptedPort &ScriptedPort::on_dtr(DtrHandler handler) {
    dtr_handlers_.push_back(std::move(handler));
    return *this;
}

ScriptedPort &ScriptedPort::set_echo(bool on) { echo_ = on; return *this; }
ScriptedPort &ScriptedPort::set_transmit_pace(uint32_t ms_per_byte) {
    transmit_pace_ms_ = ms_per_byte;
    return *this;
}
ScriptedPort &ScriptedPort::set_held_elsewhere(bool held) { held_elsewhere_ = held; return *this; }
ScriptedPort &ScriptedPort::set_open_result(int16_t result) { open_result_ = result; return *this; }
ScriptedPort &ScriptedPort::refuse_settings(bool refuse) { refuse_settings_ = refuse; return *this; }
ScriptedPort &ScriptedPort::set_modem_lines(bool present) { modem_lines_ = present; return *this; }
ScriptedPort &ScriptedPort::set_write_limit(int bytes) { write_limit_ = bytes; return *this; }
ScriptedPort &ScriptedPort::fail_writes(bool fail) { fail_writes_ = fail; return *this; }

ScriptedPort &ScriptedPort::disconnect_at(uint32_t ms) {
    has_disconnect_ = true;
    disconnect_ms_ = ms;
    return *this;
}

std::string ScriptedPort::take_written() {
    std::string out;
    out.swap(written_);
    return out;
}

// Adds the bytes whose time has come to the result without moving them, which lets the method stay
// const. The queue is in order of leaving time, so the first byte still waiting ends the walk.
std::string ScriptedPort::sent() const {
    std::string out = sent_;
    const uint32_t t = now();
    for (const Leaving &l : output_) {
        if (l.ms > t) break;
        out.push_back(l.byte);
    }
    return out;
}

int ScriptedPort::queued_output() const {
    const uint32_t t = now();
    return static_cast<int>(std::count_if(output_.begin(), output_.end(),
                                          [t](const Leaving &l) { return l.ms > t; }));
}

void ScriptedPort::move_sent() {
    const uint32_t t = now();
    while (!output_.empty() && output_.front().ms <= t) {
        sent_.push_back(output_.front().byte);
        output_.pop_front();
    }
}

// Bytes already due are moved to sent_ first, so only those still waiting count as dropped. With
// bytes leaving at 110, 120 and 130, a call at 120 sends two and drops one.
int ScriptedPort::discard_output() {
    move_sent();
    const int dropped = static_cast<int>(output_.size());
    output_.clear();
    discarded_output_ += dropped;
    return dropped;
}

// Counts the sorted prefix with a time up to and including now. Once the device is gone the result
// is 0, though the bytes stay in input_ and scheduled_input still counts them.
int ScriptedPort::waiting_input() const {
    if (gone()) return 0;
    uint32_t t = now();
    auto end = std::upper_bound(input_.begin(), input_.end(), t,
                                [](uint32_t time, const Pending &p) { return time < p.ms; });
    return static_cast<int>(end - input_.begin());
}

int ScriptedPort::scheduled_input() const { return static_cast<int>(input_.size()); }

int ScriptedPort::count(LineEvent::Kind kind) const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                          [kind](const LineEvent &e) { return e.kind == kind; }));
}

// Every DTR change after opening passes through here, and a call that changes nothing leaves no
// event and uses up no reply.
void ScriptedPort::set_dtr(bool raised) {
    if (raised == dtr_) return;
    dtr_ = raised;
    // Keeps the stored settings in step, so GetCommState also shows a change made through
    // EscapeCommFunction.
    dcb_.fDtrDisable = raised ? 0 : 1;
    record(raised ? LineEvent::Kind::DtrRaised : LineEvent::Kind::DtrDropped, raised ? 1 : 0);
    if (!raised) {
        for (DtrRule &rule : dtr_rules_) {
            if (rule.times == 0) continue;
            if (rule.times > 0) --rule.times;
            deliver_in(rule.delay_ms, rule.reply);
            // One drop uses one reply: the first rule with uses left answers, and later rules wait
            // for later drops. A negative count is never lowered, so such a rule answers every
            // drop and hides those after it.
            break;
        }
    }
    auto handlers = dtr_handlers_;  // a handler may add handlers
    for (auto &handler : handlers) handler(*this, raised);
}

// Takes the bytes WriteComm accepted. They are logged and queued first, then echoed, then matched
// against the reply rules, and the handlers run last, so a handler sees the port with the write
// fully recorded.
void ScriptedPort::took_write(std::string_view bytes) {
    written_.append(bytes);
    if (transmit_pace_ms_ == 0) {
        sent_.append(bytes);
    } else {
        // Each byte leaves a pace after the one before it, or after now when the queue was empty.
        move_sent();
        // With a pace of 10, three bytes written at 100 leave at 110, 120 and 130. Another written
        // at 115 follows the last one and leaves at 140.
        uint32_t at = output_.empty() ? now() : output_.back().ms;
        for (char byte : bytes) {
            at += transmit_pace_ms_;
            output_.push_back(Leaving{at, byte});
        }
    }
    record(LineEvent::Kind::Wrote, static_cast<uint32_t>(bytes.size()), std::string(bytes));
    // Echoing before fire_replies gives the echo lower order numbers, so it is read ahead of a
    // reply that has no delay.
    if (echo_) deliver(bytes);
    unmatched_.append(bytes);
    fire_replies();
    // Keep the unmatched text bounded; no trigger is anywhere near this long.
    constexpr size_t keep = 65536;
    if (unmatched_.size() > keep) unmatched_.erase(0, unmatched_.size() - keep);
    // The loop runs over a copy because a handler may call on_write, which can reallocate the
    // vector being walked. A handler added this way first runs at the next write.
    auto handlers = write_handlers_;
    for (auto &handler : handlers) handler(*this, bytes);
}

// Each pass fires one rule and removes the text up to the end of its match, then searches the rest
// again, so one write can set off several replies. For the triggers "AT" and "ATZ" and the text
// "ATZ", "AT" ends first at 2 and fires; the "Z" left over no longer matches "ATZ".
void ScriptedPort::fire_replies() {
    for (;;) {
        Rule *best = nullptr;
        size_t best_end = 0;
        for (Rule &rule : rules_) {
            if (rule.times == 0) continue;
            size_t at = unmatched_.find(rule.trigger);
            if (at == std::string::npos) continue;
            size_t end = at + rule.trigger.size();
            // The strict comparison leaves a tie to the rule added first. Once its uses run out it
            // is skipped, and the next rule with the same trigger takes over.
            if (!best || end < best_end) {
                best = &rule;
                best_end = end;
            }
        }
        if (!best) return;
        if (best->times > 0) --best->times;
        deliver_in(best->delay_ms, best->reply);
        unmatched_.erase(0, best_end);
    }
}

// ---- ScriptedLine ---------------------------------------------------------------------------

ScriptedLine::ScriptedLine() { set_comm_driver(this); }

// Resets the driver only if this one is still in use, so destroying an older line does not remove
// one installed after it.
ScriptedLine::~ScriptedLine() {
    if (&comm_driver() == this) set_comm_driver(nullptr);
}

// Ports live on the heap, so the returned reference and the pointers in by_id_ stay valid when
// more ports are added.
ScriptedPort &ScriptedLine::port(const std::string &name) {
    auto &slot = ports_[name];
    if (!slot) slot = std::make_unique<ScriptedPort>();
    return *slot;
}

// Entries stay in by_id_ after a close, so the open_ flag decides whether an identifier still
// counts.
ScriptedPort *ScriptedLine::open_port(int16_t cid) {
    if (cid < 0 || static_cast<size_t>(cid) >= by_id_.size()) return nullptr;
    ScriptedPort *p = by_id_[cid];
    return p && p->open_ ? p : nullptr;
}

int16_t ScriptedLine::OpenComm(const char *name, uint16_t in_queue, uint16_t out_queue) {
    ++calls_;
    if (!name) return IE_BADID;
    auto it = ports_.find(name);
    if (it == ports_.end()) return IE_BADID;
    ScriptedPort &p = *it->second;
    // The order of the checks sets what a query with both queue sizes 0 learns: a busy port or a
    // scripted failure is reported before IE_MEMORY, which then means the port could be opened.
    if (p.held_elsewhere_ || p.open_) return IE_OPEN;
    if (p.open_result_ < 0) return p.open_result_;
    if (in_queue == 0 && out_queue == 0) return IE_MEMORY;
    // A port opened before gets its old identifier back, so by_id_ grows only at the first open of
    // each port.
    auto slot = std::find(by_id_.begin(), by_id_.end(), &p);
    int16_t cid;
    if (slot != by_id_.end()) {
        cid = static_cast<int16_t>(slot - by_id_.begin());
    } else {
        cid = static_cast<int16_t>(by_id_.size());
        by_id_.push_back(&p);
    }
    p.open_ = true;
    p.errors_ = 0;
    p.dcb_ = DCB{};
    p.dcb_.Id = static_cast<uint8_t>(cid);
    p.dcb_.BaudRate = 9600;
    p.dcb_.ByteSize = 8;
    p.dcb_.fBinary = 1;
    // Set directly and not through set_dtr, so opening records no DtrRaised event and runs no DTR
    // handlers. Input scheduled before the open is left in place.
    p.dtr_ = true;  // a device that opens raises DTR, as the termios driver does
    p.record(LineEvent::Kind::Opened, static_cast<uint32_t>(cid));
    return cid;
}

int16_t ScriptedLine::CloseComm(int16_t cid) {
    ++calls_;
    ScriptedPort *p = open_port(cid);
    if (!p) return IE_NOPEN;
    // The steps run while the port still counts as open, so the log shows DtrDropped, if DTR was
    // raised, before Closed. The drop can also use up a DTR reply, which then waits in input_ for
    // the next open.
    p->discard_output();
    p->set_dtr(false);
    p->open_ = false;
    p->record(LineEvent::Kind::Closed, static_cast<uint32_t>(cid));
    return 0;
}

int16_t ScriptedLine::GetCommState(int16_t cid, DCB *dcb) {
    ++calls_;
    ScriptedPort *p = open_port(cid);
    if (!p || !dcb) return IE_NOPEN;
    *dcb = p->dcb_;
    return 0;
}

int16_t ScriptedLine::SetCommState(const DCB *dcb) {
    ++calls_;
    if (!dcb) return IE_NOPEN;
    ScriptedPort *p = open_port(dcb->Id);
    if (!p) return IE_NOPEN;
    if (p->refuse_settings_) return IE_DEFAULT;
    if (dcb->ByteSize < 5 || dcb->ByteSize > 8) return IE_BYTESIZE;
    bool drop = dcb->fDtrDisable != 0;
    DCB applied = *dcb;
    // Without modem lines the other settings are still stored and recorded, but the copy shows DTR
    // as raised. IE_HARDWARE is returned before set_dtr, so no drop is recorded or answered.
    if (drop && !p->modem_lines_) applied.fDtrDisable = 0;
    p->dcb_ = applied;
    p->record(LineEvent::Kind::Settings, applied.BaudRate);
    if (drop && !p->modem_lines_) return IE_HARDWARE;
    p->set_dtr(!drop);
    return 0;
}

uint16_t ScriptedLine::GetCommError(int16_t cid, COMSTAT *stat) {
    ++calls_;
    ScriptedPort *p = open_port(cid);
    if (!p) {
        if (stat) *stat = COMSTAT{};
        return CE_MODE;
    }
    // Set again at each call, so a port that is gone keeps reporting CE_IOE although every call
    // clears the error word.
    if (p->gone()) p->errors_ |= CE_IOE;
    uint16_t errors = p->errors_;
    p->errors_ = 0;
    if (stat) {
        *stat = COMSTAT{};
        int waiting = p->waiting_input();
        // Capped because the field has 16 bits: 70000 waiting bytes give 65535 and do not wrap to
        // 4464.
        stat->cbInQue = static_cast<uint16_t>(std::min(waiting, 0xFFFF));
        stat->cbOutQue = static_cast<uint16_t>(std::min(p->queued_output(), 0xFFFF));
    }
    return errors;
}

int16_t ScriptedLine::ReadComm(int16_t cid, void *buffer, int16_t count) {
    ++calls_;
    ScriptedPort *p = open_port(cid);
    if (!p || !buffer || count < 0) return -1;
    if (p->gone()) {
        p->errors_ |= CE_IOE;
        return -1;
    }
    // Only bytes already due are taken, so the call returns 0 at once when none are. The result
    // fits in 16 bits because it never exceeds count.
    int n = std::min<int>(count, p->waiting_input());
    auto *out = static_cast<char *>(buffer);
    for (int i = 0; i < n; ++i) out[i] = p->input_[i].byte;
    p->input_.erase(p->input_.begin(), p->input_.begin() + n);
    return static_cast<int16_t>(n);
}

int16_t ScriptedLine::WriteComm(int16_t cid, const void *buffer, int16_t count) {
    ++calls_;
    ScriptedPort *p = open_port(cid);
    if (!p || !buffer || count < 0) return -1;
    if (p->gone() || p->fail_writes_) {
        p->errors_ |= CE_IOE;
        return -1;
    }
    int n = count;
    // With a limit of 4, a write of 10 bytes takes the first 4 and returns 4, and the caller must
    // offer the rest again. A limit of 0 returns 0 and records no write.
    if (p->write_limit_ >= 0) n = std::min(n, p->write_limit_);
    if (n > 0) p->took_write(std::string_view(static_cast<const char *>(buffer), n));
    return static_cast<int16_t>(n);
}

int16_t ScriptedLine::FlushComm(int16_t cid, int16_t queue) {
    ++calls_;
    ScriptedPort *p = open_port(cid);
    if (!p) return IE_NOPEN;
    if (queue == TRANSMIT_QUEUE) {
        const int dropped = p->discard_output();
        p->record(LineEvent::Kind::FlushedTransmit, static_cast<uint32_t>(dropped));
        return 0;
    }
    if (queue == RECEIVE_QUEUE) {
        // Only bytes due by now are dropped; those scheduled for later still arrive.
        int due = p->waiting_input();
        p->input_.erase(p->input_.begin(), p->input_.begin() + due);
        p->record(LineEvent::Kind::FlushedReceive, static_cast<uint32_t>(due));
        return 0;
    }
    return IE_DEFAULT;
}

int32_t ScriptedLine::EscapeCommFunction(int16_t cid, int16_t function) {
    ++calls_;
    ScriptedPort *p = open_port(cid);
    if (!p) return IE_NOPEN;
    switch (function) {
    case SETDTR:
        p->set_dtr(true);
        return 0;
    case CLRDTR:
        if (!p->modem_lines_) return IE_HARDWARE;
        p->set_dtr(false);
        return 0;
    // Accepted without any effect or event, so a test cannot see these calls except through
    // calls().
    case SETRTS:
    case CLRRTS:
    case SETXON:
    case SETXOFF:
    case RESETDEV:
        return 0;
    default:
        return IE_DEFAULT;
    }
}

// The mask is ignored and the driver sets no bits in the word. The address points into the port
// and stays valid for as long as this driver lives.
uint16_t *ScriptedLine::SetCommEventMask(int16_t cid, uint16_t) {
    ++calls_;
    ScriptedPort *p = open_port(cid);
    return p ? &p->event_word_ : nullptr;
}

// Reports only whether the identifier is open. The window and thresholds are not kept and no
// notification is sent, so callers have to poll.
bool ScriptedLine::EnableCommNotification(int16_t cid, HWND, int16_t, int16_t) {
    ++calls_;
    return open_port(cid) != nullptr;
}

}  // namespace zelvo::plat

#include "ReceiverSession.h"

#include "AwaitedAnswers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Beyond this many, failures and differing blocks are only counted, not listed.
constexpr std::uint32_t kMaxListed = 20;

// A command code the loader does not know; it must stop answering requests after it.
constexpr std::uint8_t kUnknownCommand = 0x03;

// How often the slave is asked for again while the loader, back on the port,
// holds it exclusively.
constexpr std::uint32_t kReopenRetryMs = 10;

std::string Describe(const ReceivedFrame& received) {
    const LoaderFrame& frame = received.frame;
    char text[96];
    std::snprintf(text, sizeof text, "command 0x%02X tag 0x%02X L=%u checksum %s", frame.Command(),
                  frame.Tag(), frame.Length(), received.checksumOk ? "good" : "bad");
    return text;
}

bool IsOpeningFrame(const ReceivedFrame& received) {
    const LoaderFrame& frame = received.frame;
    return received.checksumOk && frame.Tag() == kOpeningTag && frame.Command() == CMD_START &&
           frame.Length() == 13 &&
           std::memcmp(frame.Payload(), kOpeningPayloadStart, sizeof kOpeningPayloadStart) == 0;
}

void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Note(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("receiver_sim: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

} // namespace

ReceiverSession::ReceiverSession(const SimOptions& options, const std::vector<std::uint8_t>& image,
                                 const BlockPlan& plan, PseudoTerminal& pty, SerialLine& line,
                                 std::uint32_t unit)
    : options_(options), image_(image), plan_(plan), pty_(pty), line_(line), unit_(unit),
      received_(image.size(), 0) {
    if (options.fault == FaultKind::Noise)
        noise_.emplace(options.seed);
}

bool ReceiverSession::HoldLine() {
    if (!pty_.HoldLine())
        return false;
    holdUntil_ = DeadlineAfterMs(MonoNow(), options_.holdLineMs);
    Note("the line is held for %u ms: the loader's writes stall until then", options_.holdLineMs);
    return true;
}

RunResult ReceiverSession::Run() {
    if (unit_ > 1) {
        // A receiver switched on afresh knows nothing of a frame the one
        // before was cut off in, nor of what the line still holds for it
        // (AwaitOpeningFrame). The simulator's own descriptor of the slave
        // keeps the master quiet while the loader has the port closed; the
        // operator takes a while to swap the receivers.
        line_.Restart();
        pty_.ReopenSlave();
        if (!Continue(line_.Pause(DeadlineAfterMs(MonoNow(), options_.unitGapMs))))
            return Finish();
    }
    if (options_.fault == FaultKind::EarlyComplete) {
        flood_.emplace(options_.seed);
        flooding_ = true;
        Note("fault early-complete: noise and CMD_COMPLETE frames until %u ms after the opening "
             "frame",
             options_.floodMs);
    }
    if (AwaitOpeningFrame()) {
        pty_.CloseSlave();
        line_.ForgetCloses();
        if (options_.fault == FaultKind::HangUpBeforeStart)
            HangUp("before START");
        else if (FloodUntilStart() && SendStrayByteIfDue() &&
                 Continue(line_.Pause(DeadlineAfterMs(MonoNow(), options_.startDelayMs)))) {
            stats_.startedAt = MonoNow();
            if (Handshake())
                RequestAllBlocks();
        }
    }
    return Finish();
}

RunResult ReceiverSession::Finish() {
    pty_.CloseSlave();
    stats_.endedAt = MonoNow();
    if (flood_)
        Note("fault early-complete: %llu bursts, %llu bytes sent with %llu CMD_COMPLETE frames, "
             "%llu bytes dropped while the line was full",
             static_cast<unsigned long long>(flood_->Bursts()),
             static_cast<unsigned long long>(flood_->SentBytes()),
             static_cast<unsigned long long>(flood_->Completes()),
             static_cast<unsigned long long>(flood_->DroppedBytes()));
    if (mismatchedBlocks_ > 0)
        Note("%u answered blocks differ from the image", mismatchedBlocks_);
    return Result();
}

bool ReceiverSession::AwaitOpeningFrame() {
    const MonoTime giveUpAt = DeadlineAfterMs(MonoNow(), options_.waitOpenMs, true);
    ReceivedFrame frame;
    LineEvent event;
    for (;;) {
        // A later unit is a receiver switched on afresh: what the line still
        // holds of the unit before is no frame of its own.
        const MonoTime until = std::min(giveUpAt, NextChoreAt());
        event = unit_ == 1 ? line_.NextFrame(until, frame) : line_.NextOpeningFrame(until, frame);
        if (unit_ == 1)
            CheckStrayBytes();
        if (event == LineEvent::Closed && RideOverClose())
            continue;
        if (event != LineEvent::Timeout || MonoNow() >= giveUpAt)
            break;
        if (!DoChores())
            return false;
    }
    if (unit_ > 1) {
        const std::uint64_t skipped = line_.TakeSkippedBytes();
        if (skipped > 0)
            Note("unit %u: %llu bytes from before its opening frame passed over", unit_,
                 static_cast<unsigned long long>(skipped));
    }
    if (event == LineEvent::Timeout) {
        end_ = EndReason::NeverOpened;
        Note("no opening frame from the loader within %u ms", options_.waitOpenMs);
        return false;
    }
    if (!Continue(event))
        return false;
    // Carry on after a wrong opening frame: the rest of the run still tells
    // how the loader behaves.
    if (!IsOpeningFrame(frame))
        Failure("unexpected opening frame: %s", Describe(frame).c_str());
    if (pty_.LineHeld())
        Failure("the loader's opening frame got through while the line was held");
    else if (releasedAt_ != 0)
        Note("the opening frame arrived %.1f ms after the line was released",
             static_cast<double>(frame.firstByteAt - releasedAt_) / kNanosPerMilli);
    return Continue(line_.PaceAfter(frame));
}

// Between two units the loader has the port closed for a while, and the
// master reports the hang-up on every poll meanwhile: a descriptor of the
// simulator's own ends that. False when the close ends the unit instead.
bool ReceiverSession::RideOverClose() {
    if (pty_.SlaveFd() >= 0)
        return false;
    if (pty_.ReopenSlave())
        return true;
    // Refused while the loader, back already, holds the port exclusively: its
    // bytes come next. The nap keeps a lasting refusal from spinning.
    return Continue(line_.Pause(DeadlineAfterMs(MonoNow(), kReopenRetryMs)));
}

// The flood goes on for a while after the opening frame. The loader must
// stay quiet meanwhile, whatever it makes of the noise; one that took a
// COMPLETE for the end closes the line here.
bool ReceiverSession::FloodUntilStart() {
    if (!flooding_)
        return true;
    const MonoTime until = DeadlineAfterMs(MonoNow(), options_.floodMs);
    ReceivedFrame frame;
    for (;;) {
        const LineEvent event = line_.NextFrame(std::min(until, NextChoreAt()), frame);
        CheckStrayBytes();
        if (event == LineEvent::Done) {
            Failure("frame from the loader before START: %s", Describe(frame).c_str());
            continue;
        }
        if (event != LineEvent::Timeout)
            return Continue(event);
        if (MonoNow() >= until)
            break;
        if (!DoChores())
            return false;
    }
    flooding_ = false;
    // A COMPLETE cut by a full line would swallow the start of START.
    return Continue(flood_->Finish(line_));
}

// What has to happen on time while the receiver waits for the loader.
MonoTime ReceiverSession::NextChoreAt() const {
    return std::min(pty_.LineHeld() ? holdUntil_ : kNever,
                    flooding_ ? flood_->NextBurstAt() : kNever);
}

bool ReceiverSession::DoChores() {
    ReleaseLineIfDue();
    if (flooding_ && MonoNow() >= flood_->NextBurstAt())
        return Continue(flood_->Burst(line_));
    return true;
}

void ReceiverSession::ReleaseLineIfDue() {
    if (!pty_.LineHeld() || MonoNow() < holdUntil_)
        return;
    pty_.ReleaseLine();
    releasedAt_ = MonoNow();
    Note("the line is released after %u ms", options_.holdLineMs);
}

bool ReceiverSession::Handshake() {
    const std::uint8_t tag = NextTag();
    ReceivedFrame ack;
    const Reply reply =
        Exchange(MakeEmptyFrame(tag, CMD_START), tag, CMD_START_ACK, 0, ack, false, "CMD_START");
    if (reply == Reply::Unanswered) {
        end_ = EndReason::GaveUp;
        Note("no CMD_START_ACK after %u resends, giving up", options_.retries);
    }
    return reply == Reply::Answered;
}

void ReceiverSession::RequestAllBlocks() {
    for (std::uint32_t index = 0; index < plan_.order.size();) {
        const std::uint32_t block = plan_.order[index];
        bool countLatency = true;
        if (index == options_.faultAt && options_.fault == FaultKind::Stall) {
            StopReading(index);
            return;
        }
        if (index == options_.faultAt && options_.fault == FaultKind::Pause) {
            const std::uint32_t answered = AnswersAfterPause(index);
            if (answered == 0)
                return;
            index += answered;
            continue;
        }
        if (index == options_.faultAt && !InjectFaultBefore(block, countLatency))
            return;
        if (!FetchBlock(block, countLatency))
            return;
        ++index;
    }
    if (!SendFrame(MakeEmptyFrame(NextTag(), CMD_COMPLETE)))
        return;
    completeSent_ = true;
    HoldForClose(true, "CMD_COMPLETE");
}

// Runs the fault that belongs at this request. False when the transfer ends
// here; countLatency is cleared when the block's request has been sent before.
bool ReceiverSession::InjectFaultBefore(std::uint32_t block, bool& countLatency) {
    const auto length = static_cast<std::uint8_t>(plan_.Length(block));
    switch (options_.fault) {
    case FaultKind::None:
    case FaultKind::Noise:
        return true;
    case FaultKind::Silence:
        Note("fault silence: no more requests after %u answered blocks", stats_.blocks);
        HoldForClose(false, "going silent");
        return false;
    case FaultKind::HangUp: {
        char when[64];
        std::snprintf(when, sizeof when, "after %u answered blocks", stats_.blocks);
        HangUp(when);
        return false;
    }
    case FaultKind::CutByte:
    case FaultKind::CutSync:
    case FaultKind::CutHeader:
        SwitchOffMidFrame(block);
        return false;
    case FaultKind::Stall:
    case FaultKind::HangUpBeforeStart:
    case FaultKind::Pause:
    case FaultKind::EarlyComplete:
    case FaultKind::StrayBeforeStart:
        return true; // handled where they happen
    case FaultKind::PastEnd: {
        const std::uint32_t size = plan_.imageSize;
        const std::uint32_t n = std::min(plan_.blockSize, size);
        if (!SendFrame(MakeBlockRequest(NextTag(), static_cast<std::uint8_t>(n), size - n + 1)))
            return false;
        HoldForClose(true, "a block request past the end of the image");
        return false;
    }
    case FaultKind::BadChecksum: {
        OutgoingFrame request = MakeBlockRequest(NextTag(), length, plan_.Offset(block));
        request.CorruptChecksum();
        countLatency = false;
        return ExpectNoAnswer(request, "a block request with a bad checksum");
    }
    case FaultKind::UnknownCode:
        countLatency = false;
        return SendFrame(MakeEmptyFrame(NextTag(), kUnknownCommand)) &&
               ExpectNoAnswer(MakeBlockRequest(NextTag(), length, plan_.Offset(block)),
                              "a block request after an unknown command") &&
               Handshake();
    case FaultKind::ShortLength:
        return ProbeShortRequest();
    }
    return true;
}

// A receiver that hangs while requests of its are still on their way: the
// rest of the requests go out, then nothing of the line is read any more, so
// the loader's answers fill the line and its writes stall. The loader must
// still end the transfer (its watchdog) and close the port.
void ReceiverSession::StopReading(std::uint32_t index) {
    Note("fault stall: reading stops after %u answered blocks", stats_.blocks);
    std::uint32_t sent = 0;
    for (; index < plan_.order.size(); ++index, ++sent) {
        const std::uint32_t block = plan_.order[index];
        if (!SendFrame(MakeBlockRequest(NextTag(), static_cast<std::uint8_t>(plan_.Length(block)),
                                        plan_.Offset(block))))
            return;
    }
    Note("fault stall: %u requests sent and left unread; waiting for the loader to close", sent);
    const LineEvent event =
        line_.AwaitCloseWithoutReading(DeadlineAfterMs(MonoNow(), options_.holdMs));
    if (event == LineEvent::Timeout)
        Failure("the loader kept the line open %u ms after the receiver stopped reading",
                options_.holdMs);
    else
        Continue(event);
}

// A receiver switched off while it sends a request: the start of the frame
// reaches the loader, the rest never comes. The loader's watchdog must end
// the load and close the line although its frame reader waits inside a frame.
void ReceiverSession::SwitchOffMidFrame(std::uint32_t block) {
    const OutgoingFrame request = MakeBlockRequest(
        NextTag(), static_cast<std::uint8_t>(plan_.Length(block)), plan_.Offset(block));
    std::size_t cut = 1; // the sync's first byte
    const char* what = "a stray byte";
    if (options_.fault == FaultKind::CutSync) {
        cut = 2;
        what = "half a sync";
    } else if (options_.fault == FaultKind::CutHeader) {
        cut = 7; // sync, tag, command, length
        what = "a request's header without its body";
    }
    Note("fault %s: %s after %u answered blocks, then nothing more", FaultName(options_.fault),
         what, stats_.blocks);
    MonoTime sentAt = 0;
    if (Continue(line_.Send(request.bytes, cut, sentAt)))
        HoldForClose(true, what);
}

// A stray byte between the opening frame and START, as a receiver being
// switched on may send: the loader's frame reader waits inside a frame that
// never comes until START does, or the user stops.
bool ReceiverSession::SendStrayByteIfDue() {
    if (options_.fault != FaultKind::StrayBeforeStart)
        return true;
    Note("fault stray-before-start: one byte (0x%02X) after the opening frame", kFrameSync[0]);
    MonoTime sentAt = 0;
    return Continue(line_.Send(kFrameSync, 1, sentAt));
}

// Its end of the line goes away, as when a USB adapter is pulled.
void ReceiverSession::HangUp(const char* when) {
    Note("fault hang-up: the line goes away %s", when);
    pty_.CloseMaster();
    end_ = EndReason::HungUp;
}

bool ReceiverSession::FetchBlock(std::uint32_t block, bool countLatency) {
    const std::uint32_t offset = plan_.Offset(block);
    const std::uint32_t length = plan_.Length(block);
    const std::uint8_t tag = NextTag();
    ReceivedFrame answer;
    const Reply reply = Exchange(MakeBlockRequest(tag, static_cast<std::uint8_t>(length), offset),
                                 tag, CMD_BLOCK_DATA, static_cast<std::uint8_t>(length), answer,
                                 countLatency, "a block request");
    if (reply == Reply::Ended)
        return false;
    if (reply == Reply::Unanswered) {
        end_ = EndReason::GaveUp;
        Note("no answer to the request for %u bytes at offset %u after %u resends, giving up",
             length, offset, options_.retries);
        return false;
    }
    StoreAnswer(block, answer);
    return true;
}

void ReceiverSession::StoreAnswer(std::uint32_t block, const ReceivedFrame& answer) {
    const std::uint32_t offset = plan_.Offset(block);
    const std::uint32_t length = plan_.Length(block);
    const std::uint8_t* payload = answer.frame.Payload();
    if (std::memcmp(payload, image_.data() + offset, length) != 0 &&
        ++mismatchedBlocks_ <= kMaxListed)
        Note("the %u bytes at offset %u differ from the image", length, offset);
    std::memcpy(received_.data() + offset, payload, length);
    stats_.bytes += length;
    ++stats_.blocks;
}

// A receiver busy erasing its flash: it asks for a run of blocks at once,
// then reads nothing for a while, so the loader's answers fill the line and
// its writes stall. Afterwards every answer must arrive whole and in order.
// Returns how many requests of the plan it took; 0 when the transfer ends here.
std::uint32_t ReceiverSession::AnswersAfterPause(std::uint32_t index) {
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(options_.pauseRequests, plan_.order.size() - index));
    AwaitedAnswers awaited;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t block = plan_.order[index + i];
        const auto length = static_cast<std::uint8_t>(plan_.Length(block));
        const std::uint8_t tag = NextTag();
        awaited.Add(tag, block, length);
        if (!SendFrame(MakeBlockRequest(tag, length, plan_.Offset(block))))
            return 0;
    }
    Note("fault pause: %u requests sent after %u answered blocks; nothing read for %u ms", count,
         stats_.blocks, options_.pauseMs);
    if (!Continue(line_.Pause(DeadlineAfterMs(MonoNow(), options_.pauseMs))))
        return 0;
    while (!awaited.Done()) {
        ReceivedFrame answer;
        const LineEvent event =
            line_.NextFrame(DeadlineAfterMs(MonoNow(), options_.answerTimeoutMs), answer);
        CheckStrayBytes();
        if (event == LineEvent::Timeout) {
            Failure("fault pause: %zu of the %u answers still missing %u ms after the last one",
                    count - awaited.Answered(), count, options_.answerTimeoutMs);
            end_ = EndReason::GaveUp;
            return 0;
        }
        if (!Continue(event))
            return 0;
        const AwaitedAnswers::Match match = awaited.Take(answer);
        switch (match.fit) {
        case AwaitedAnswers::Fit::None:
            Failure("fault pause: unexpected frame among the answers: %s",
                    Describe(answer).c_str());
            continue;
        case AwaitedAnswers::Fit::AfterGap:
            Failure("fault pause: %zu answers missing before the one to tag 0x%02X", match.skipped,
                    answer.frame.Tag());
            break;
        case AwaitedAnswers::Fit::Late:
            Failure("fault pause: the answer to tag 0x%02X came out of order", answer.frame.Tag());
            break;
        case AwaitedAnswers::Fit::Next:
            break;
        }
        StoreAnswer(awaited.Block(match.index), answer);
        if (!Continue(line_.PaceAfter(answer)))
            return 0;
    }
    Note("fault pause: %zu of the %u answers arrived after the pause", awaited.Answered(), count);
    return count;
}

// A request with L = 1 carries only a length; the loader reads the missing
// offset bytes as zero and must answer with the start of the image.
bool ReceiverSession::ProbeShortRequest() {
    const std::uint32_t n = std::min(plan_.blockSize, plan_.imageSize);
    const std::uint8_t tag = NextTag();
    ReceivedFrame answer;
    const Reply reply =
        Exchange(MakeShortBlockRequest(tag, static_cast<std::uint8_t>(n)), tag, CMD_BLOCK_DATA,
                 static_cast<std::uint8_t>(n), answer, false, "a block request with L=1");
    if (reply == Reply::Ended)
        return false;
    if (reply == Reply::Unanswered)
        Failure("no answer to a block request with L=1 after %u resends", options_.retries);
    else if (std::memcmp(answer.frame.Payload(), image_.data(), n) != 0)
        Failure("the answer to a block request with L=1 is not the image's first %u bytes", n);
    return true;
}

bool ReceiverSession::ExpectNoAnswer(const OutgoingFrame& request, const char* what) {
    MonoTime sentAt = 0;
    if (!SendFrame(request, sentAt))
        return false;
    const MonoTime deadline = DeadlineAfterMs(sentAt, options_.answerTimeoutMs);
    ReceivedFrame frame;
    for (;;) {
        const LineEvent event = line_.NextFrame(deadline, frame);
        CheckStrayBytes();
        if (event == LineEvent::Timeout)
            return true;
        if (!Continue(event))
            return false;
        if (!IgnoreLateAnswer(frame))
            Failure("answer to %s, which must go unanswered: %s", what, Describe(frame).c_str());
    }
}

// Waits for the loader to close the port; anything it sends meanwhile is wrong.
void ReceiverSession::HoldForClose(bool loaderMustClose, const char* after) {
    const MonoTime deadline = DeadlineAfterMs(MonoNow(), options_.holdMs);
    ReceivedFrame frame;
    for (;;) {
        const LineEvent event = line_.NextFrame(deadline, frame);
        CheckStrayBytes();
        switch (event) {
        case LineEvent::Done:
            // A loader that opens the port again at once may be back with its
            // next opening frame before the master has seen the port closed.
            if (IsOpeningFrame(frame) && (line_.SlaveClosed() || options_.loaderCloseUnseen)) {
                Note("the loader closed the line after %s and opened it again", after);
                line_.PutBack(frame);
                return;
            }
            if (!IgnoreLateAnswer(frame))
                Failure("unexpected frame after %s: %s", after, Describe(frame).c_str());
            continue;
        case LineEvent::Closed:
            return;
        case LineEvent::Timeout:
            if (loaderMustClose && !options_.loaderCloseUnseen)
                Failure("the loader kept the line open %u ms after %s", options_.holdMs, after);
            else
                Note("the loader kept the line open %u ms after %s", options_.holdMs, after);
            return;
        case LineEvent::Interrupted:
        case LineEvent::Expired:
            Continue(event);
            return;
        }
    }
}

// Sends a request and waits for its answer, resending on silence. Frames that
// are not the answer are failures; the wait for the answer goes on after them.
ReceiverSession::Reply ReceiverSession::Exchange(const OutgoingFrame& request, std::uint8_t tag,
                                                 std::uint8_t command, std::uint8_t length,
                                                 ReceivedFrame& answer, bool countLatency,
                                                 const char* what) {
    for (std::uint32_t attempt = 0; attempt <= options_.retries; ++attempt) {
        if (attempt > 0)
            Note("no answer to %s (tag 0x%02X) within %u ms, resending", what, tag,
                 options_.answerTimeoutMs);
        MonoTime sentAt = 0;
        if (!SendFrame(request, sentAt))
            return Reply::Ended;
        const MonoTime deadline = DeadlineAfterMs(sentAt, options_.answerTimeoutMs);
        for (;;) {
            const LineEvent event = line_.NextFrame(deadline, answer);
            CheckStrayBytes();
            if (event == LineEvent::Timeout)
                break;
            if (!Continue(event))
                return Reply::Ended;
            const LoaderFrame& frame = answer.frame;
            if (answer.checksumOk && frame.Command() == command && frame.Tag() == tag &&
                frame.Length() == length) {
                // A resent request's answer may belong to either send: not a latency.
                if (countLatency && attempt == 0)
                    stats_.latencies.push_back(std::max<MonoTime>(0, answer.firstByteAt - sentAt));
                lateAnswers_.insert(lateAnswers_.end(), attempt, frame);
                return Continue(line_.PaceAfter(answer)) ? Reply::Answered : Reply::Ended;
            }
            if (IgnoreLateAnswer(answer))
                continue;
            // Where the loader's close goes unseen, an opening frame before
            // START's answer is the loader's from an opening before the one
            // that answers: it opened the line again meanwhile (an adapter
            // unplugged and plugged back between two units).
            if (command == CMD_START_ACK && options_.loaderCloseUnseen && IsOpeningFrame(answer)) {
                Note("an opening frame before the answer to CMD_START: the loader opened the "
                     "line again, passed over");
                continue;
            }
            Failure("unexpected frame while waiting for the answer to %s (tag 0x%02X): %s", what,
                    tag, Describe(answer).c_str());
        }
    }
    return Reply::Unanswered;
}

// A frame the same, byte for byte, as an answer already taken to a request
// that was resent is that request's answer to another send: passed over once.
bool ReceiverSession::IgnoreLateAnswer(const ReceivedFrame& received) {
    if (!received.checksumOk)
        return false;
    const LoaderFrame& frame = received.frame;
    const std::size_t size = frame.Length() + kFrameHeaderSize;
    for (auto late = lateAnswers_.begin(); late != lateAnswers_.end(); ++late) {
        if (late->Length() == frame.Length() && std::memcmp(late->data, frame.data, size) == 0) {
            Note("a late answer to a resent request (tag 0x%02X), passed over", frame.Tag());
            lateAnswers_.erase(late);
            return true;
        }
    }
    return false;
}

bool ReceiverSession::SendFrame(const OutgoingFrame& frame) {
    MonoTime sentAt = 0;
    return SendFrame(frame, sentAt);
}

bool ReceiverSession::SendFrame(const OutgoingFrame& frame, MonoTime& sentAt) {
    if (!noise_)
        return Continue(line_.Send(frame.bytes, frame.size, sentAt));
    std::uint8_t bytes[LineNoise::kMaxBytes + sizeof frame.bytes];
    std::size_t noise = noise_->Make(bytes);
    if (noise_->SeparateWrite()) {
        if (!Continue(line_.Send(bytes, noise, sentAt)))
            return false;
        noise = 0;
    }
    std::memcpy(bytes + noise, frame.bytes, frame.size);
    return Continue(line_.Send(bytes, noise + frame.size, sentAt));
}

// True for Done; otherwise records why the transfer stops (first reason wins).
bool ReceiverSession::Continue(LineEvent event) {
    if (event == LineEvent::Done)
        return true;
    if (end_ != EndReason::None)
        return false;
    switch (event) {
    case LineEvent::Closed:
        end_ = EndReason::Closed;
        Note("the loader closed the line after %u answered blocks", stats_.blocks);
        break;
    case LineEvent::Interrupted:
        end_ = EndReason::Interrupted;
        Note("stopped by a signal");
        break;
    case LineEvent::Expired:
        end_ = EndReason::Expired;
        Note("time limit of %u ms reached", options_.maxMs);
        break;
    case LineEvent::Done:
    case LineEvent::Timeout:
        end_ = EndReason::GaveUp;
        break;
    }
    return false;
}

void ReceiverSession::CheckStrayBytes() {
    const std::uint64_t stray = line_.TakeStrayBytes();
    if (stray > 0)
        Failure("%llu bytes from the loader outside any frame",
                static_cast<unsigned long long>(stray));
}

void ReceiverSession::Failure(const char* format, ...) {
    if (++stats_.failures > kMaxListed) {
        if (stats_.failures == kMaxListed + 1)
            Note("further failures are counted but not listed");
        return;
    }
    std::va_list args;
    va_start(args, format);
    std::fputs("receiver_sim: failure: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

bool ReceiverSession::EndsTheRun() const {
    return end_ == EndReason::Interrupted || end_ == EndReason::Expired ||
           end_ == EndReason::HungUp || end_ == EndReason::NeverOpened;
}

RunResult ReceiverSession::Result() const {
    if (end_ == EndReason::Expired)
        return RunResult::Timeout;
    if (stats_.failures > 0)
        return RunResult::Fail;
    if (end_ != EndReason::None || !completeSent_ || stats_.blocks < plan_.BlockCount())
        return RunResult::Incomplete;
    if (received_ != image_)
        return RunResult::Mismatch;
    return RunResult::Ok;
}

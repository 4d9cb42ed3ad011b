// The receiver's side of one firmware transfer: wait for the loader's opening
// frame, send START, request every block, send COMPLETE, then check what
// arrived. The requested fault is injected on the way. Units after the first
// are further receivers on the same line, one session each: the loader closes
// the port between them and opens it again.
#pragma once

#include "BlockPlan.h"
#include "CompletionFlood.h"
#include "FrameParser.h"
#include "LineNoise.h"
#include "OutgoingFrame.h"
#include "PseudoTerminal.h"
#include "SerialLine.h"
#include "SimOptions.h"
#include "TransferStats.h"

#include <cstdint>
#include <optional>
#include <vector>

class ReceiverSession {
public:
    ReceiverSession(const SimOptions& options, const std::vector<std::uint8_t>& image,
                    const BlockPlan& plan, PseudoTerminal& pty, SerialLine& line,
                    std::uint32_t unit = 1);

    // Holds the line for --hold-line-ms from now on; call before the loader
    // can know the slave path. The run releases it on time.
    bool HoldLine();

    RunResult Run();

    const TransferStats& Stats() const { return stats_; }

    // No further unit can follow this one: the line is gone, the loader never
    // sent its opening frame, or the run was stopped or ran out of time.
    bool EndsTheRun() const;

private:
    enum class Reply { Answered, Unanswered, Ended };
    enum class EndReason { None, Closed, Interrupted, Expired, GaveUp, HungUp, NeverOpened };

    bool AwaitOpeningFrame();
    bool RideOverClose();
    bool FloodUntilStart();
    MonoTime NextChoreAt() const;
    bool DoChores();
    void ReleaseLineIfDue();
    bool Handshake();
    void RequestAllBlocks();
    bool InjectFaultBefore(std::uint32_t block, bool& countLatency);
    void StopReading(std::uint32_t index);
    void HangUp(const char* when);
    void SwitchOffMidFrame(std::uint32_t block);
    bool SendStrayByteIfDue();
    std::uint32_t AnswersAfterPause(std::uint32_t index);
    bool FetchBlock(std::uint32_t block, bool countLatency);
    void StoreAnswer(std::uint32_t block, const ReceivedFrame& answer);
    bool ProbeShortRequest();
    bool ExpectNoAnswer(const OutgoingFrame& request, const char* what);
    bool IgnoreLateAnswer(const ReceivedFrame& received);
    void HoldForClose(bool loaderMustClose, const char* after);
    Reply Exchange(const OutgoingFrame& request, std::uint8_t tag, std::uint8_t command,
                   std::uint8_t length, ReceivedFrame& answer, bool countLatency, const char* what);
    bool SendFrame(const OutgoingFrame& frame);
    bool SendFrame(const OutgoingFrame& frame, MonoTime& sentAt);
    bool Continue(LineEvent event);
    void CheckStrayBytes();
    void Failure(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::uint8_t NextTag() { return nextTag_++; }
    RunResult Finish();
    RunResult Result() const;

    const SimOptions& options_;
    const std::vector<std::uint8_t>& image_;
    const BlockPlan& plan_;
    PseudoTerminal& pty_;
    SerialLine& line_;
    const std::uint32_t unit_;
    std::optional<LineNoise> noise_;
    std::optional<CompletionFlood> flood_;
    bool flooding_ = false;
    std::vector<std::uint8_t> received_;
    // Answers a resent request may still get, one for each send beyond the
    // one answered: a loader answers every send, and a slow one may answer
    // the first only after the resend.
    std::vector<LoaderFrame> lateAnswers_;
    TransferStats stats_;
    EndReason end_ = EndReason::None;
    bool completeSent_ = false;
    std::uint8_t nextTag_ = 1;
    std::uint32_t mismatchedBlocks_ = 0;
    MonoTime holdUntil_ = kNever; // while the line is held
    MonoTime releasedAt_ = 0;
};

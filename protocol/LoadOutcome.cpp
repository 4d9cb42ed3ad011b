#include "LoadOutcome.h"

#include <array>

namespace {

struct OutcomeRow {
    LoadOutcome outcome;
    int exitStatus;
    std::optional<TextId> endText;
    const char* jsonName;
    const char* reason;
    const char* shortWords;
};

// Row i is outcome i.
constexpr std::array<OutcomeRow, kLoadOutcomeCount> kOutcomes = {{
    {LoadOutcome::Completed, 0, TextId::TransferSucceeded, "completed",
     "the receiver reported completion", "completed"},
    {LoadOutcome::ReceiverSilent, 10, TextId::ExternalError, "receiver_silent",
     "the receiver fell silent", "receiver silent"},
    {LoadOutcome::PortFailed, 11, TextId::ExternalError, "port_failed", "the serial device failed",
     "device failed"},
    {LoadOutcome::FileUnreadable, 12, TextId::FileOpenError, "file_unreadable",
     "the file is missing or cannot be opened", "file unreadable"},
    {LoadOutcome::ReadFailed, 13, TextId::ReadingFailed, "read_failed",
     "a block of the file could not be read", "file read failed"},
    {LoadOutcome::PastEnd, 14, TextId::FileSizeOver, "past_end",
     "the receiver asked for a block past the end of the file", "asked past the end"},
    {LoadOutcome::Stopped, 15, std::nullopt, "stopped",
     "stopped before the receiver reported completion", "stopped"},
}};

// Swapping rows 1 and 2 would give ReceiverSilent the exit status 11; here it fails the build
// instead. A row left out at the end is zero-filled, reads as Completed and fails as well.
constexpr bool RowsInOutcomeOrder() {
    for (std::size_t i = 0; i < kOutcomes.size(); ++i)
        if (static_cast<std::size_t>(kOutcomes[i].outcome) != i)
            return false;
    return true;
}
static_assert(RowsInOutcomeOrder(), "row i of the table is outcome i");

// There is no range check: a value outside the enumerators would index past the table.
const OutcomeRow& RowOf(LoadOutcome outcome) {
    return kOutcomes[static_cast<std::size_t>(outcome)];
}

} // namespace

int ExitStatusOf(LoadOutcome outcome) {
    return RowOf(outcome).exitStatus;
}

std::optional<TextId> EndTextOf(LoadOutcome outcome) {
    return RowOf(outcome).endText;
}

std::optional<TextId> EndTextBeforeStart(LoadOutcome outcome) {
    return outcome == LoadOutcome::PortFailed ? TextId::InitFailed : EndTextOf(outcome);
}

const char* JsonOutcomeName(LoadOutcome outcome) {
    return RowOf(outcome).jsonName;
}

const char* OutcomeReason(LoadOutcome outcome) {
    return RowOf(outcome).reason;
}

std::string OutcomeShort(LoadOutcome outcome) {
    const OutcomeRow& row = RowOf(outcome);
    // Only Completed has status 0, so the other outcomes carry their number: PortFailed gives
    // "device failed (11)".
    if (row.exitStatus == 0)
        return row.shortWords;
    return std::string(row.shortWords) + " (" + std::to_string(row.exitStatus) + ")";
}

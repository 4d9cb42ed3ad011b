#include "AwaitedAnswers.h"

#include <algorithm>

namespace {

// Within this distance of each other no two requests share a tag.
constexpr std::size_t kTagWindow = 255;

} // namespace

void AwaitedAnswers::Add(std::uint8_t tag, std::uint32_t block, std::uint8_t length) {
    asked_.push_back({tag, block, length, false});
}

bool AwaitedAnswers::Fits(std::size_t index, const ReceivedFrame& answer) const {
    const Asked& request = asked_[index];
    const LoaderFrame& frame = answer.frame;
    return !request.answered && answer.checksumOk && frame.Command() == CMD_BLOCK_DATA &&
           frame.Tag() == request.tag && frame.Length() == request.length;
}

AwaitedAnswers::Match AwaitedAnswers::Take(const ReceivedFrame& answer) {
    // The answer awaited first, then one skipped before (its tag may recur
    // among the later requests), then a later one.
    Match match;
    const std::size_t lateFrom = next_ > kTagWindow ? next_ - kTagWindow : 0;
    const std::size_t aheadTo = std::min(asked_.size(), next_ + kTagWindow);
    if (next_ < asked_.size() && Fits(next_, answer))
        match = {Fit::Next, next_, 0};
    for (std::size_t i = lateFrom; i < next_ && match.fit == Fit::None; ++i) {
        if (Fits(i, answer))
            match = {Fit::Late, i, 0};
    }
    for (std::size_t i = next_ + 1; i < aheadTo && match.fit == Fit::None; ++i) {
        if (Fits(i, answer))
            match = {Fit::AfterGap, i, i - next_};
    }
    if (match.fit == Fit::None)
        return match;
    asked_[match.index].answered = true;
    ++answered_;
    if (match.fit != Fit::Late)
        next_ = match.index + 1;
    return match;
}

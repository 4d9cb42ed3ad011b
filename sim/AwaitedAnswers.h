// The answers a receiver waits for after asking for a run of blocks at once.
// They must come in the order asked. Tags repeat after 256 requests, so an
// answer is only matched against the requests within 255 of the next one
// awaited, where its tag is unique.
#pragma once

#include "FrameParser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class AwaitedAnswers {
public:
    enum class Fit {
        Next,     // the answer awaited
        AfterGap, // a later one: the answers between were skipped
        Late,     // one skipped before: out of order
        None,     // answers no request of the run
    };
    struct Match {
        Fit fit = Fit::None;
        std::size_t index = 0;   // of the request answered
        std::size_t skipped = 0; // with AfterGap: how many answers it jumped over
    };

    void Add(std::uint8_t tag, std::uint32_t block, std::uint8_t length);

    // Which request `answer` belongs to; it counts as answered from then on.
    Match Take(const ReceivedFrame& answer);

    bool Done() const { return next_ >= asked_.size(); }
    std::size_t Count() const { return asked_.size(); }
    std::size_t Answered() const { return answered_; }
    std::uint32_t Block(std::size_t index) const { return asked_[index].block; }

private:
    struct Asked {
        std::uint8_t tag;
        std::uint32_t block;
        std::uint8_t length;
        bool answered;
    };

    bool Fits(std::size_t index, const ReceivedFrame& answer) const;

    std::vector<Asked> asked_;
    std::size_t next_ = 0;
    std::size_t answered_ = 0;
};

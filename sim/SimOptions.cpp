#include "SimOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct FaultEntry {
    const char* name;
    FaultKind kind;
};

// Read in both directions: ParseFault looks up the kind by name, FaultName the name by kind. A
// kind without an entry cannot be chosen on the command line and prints as "?". PrintUsage lists
// the same names by hand.
const FaultEntry kFaults[] = {
    {"none", FaultKind::None},
    {"noise", FaultKind::Noise},
    {"bad-checksum", FaultKind::BadChecksum},
    {"unknown-code", FaultKind::UnknownCode},
    {"silence", FaultKind::Silence},
    {"past-end", FaultKind::PastEnd},
    {"short-length", FaultKind::ShortLength},
    {"stall", FaultKind::Stall},
    {"hang-up", FaultKind::HangUp},
    {"hang-up-before-start", FaultKind::HangUpBeforeStart},
    {"pause", FaultKind::Pause},
    {"early-complete", FaultKind::EarlyComplete},
    {"cut-byte", FaultKind::CutByte},
    {"cut-sync", FaultKind::CutSync},
    {"cut-header", FaultKind::CutHeader},
    {"stray-before-start", FaultKind::StrayBeforeStart},
};

// Accepts plain decimal digits only, so typos like "12x" or "-1" are caught.
bool ParseUnsigned(const char* text, std::uint64_t max, std::uint64_t& value) {
    // strtoull by itself skips leading blanks and takes a sign, turning "-1" into a huge number
    // without an error. Testing the first character stops that, and refuses empty text too.
    if (*text < '0' || *text > '9')
        return false;
    // strtoull reports overflow through errno but never clears it, so a value left by an earlier
    // call would look like a failure here.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // Refuses overflow, trailing characters and numbers above `max`. `value` is written only on
    // success, so the caller's variable keeps what it held.
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    value = parsed;
    return true;
}

// Sizes may carry a K, M or G suffix (binary units) for convenience.
bool ParseByteCount(const char* text, std::uint64_t max, std::uint64_t& value) {
    std::string digits(text);
    std::uint64_t unit = 1;
    // back() on an empty string is undefined, so empty text gets a dummy suffix and is refused
    // later by ParseUnsigned.
    const char suffix = digits.empty() ? '\0' : digits.back();
    if (suffix == 'K' || suffix == 'k')
        unit = 1024;
    else if (suffix == 'M' || suffix == 'm')
        unit = 1024 * 1024;
    else if (suffix == 'G' || suffix == 'g')
        unit = 1024 * 1024 * 1024;
    // Only a recognised suffix is cut off. A lone "K" leaves no digits and is refused, and "5T"
    // keeps its letter and fails as a trailing character.
    if (unit != 1)
        digits.pop_back();
    std::uint64_t count = 0;
    // Dividing the limit beforehand means the product below can neither overflow nor exceed `max`.
    // With kMaxImageSize (16777215) and K the limit is 16383: "16383K" gives 16776192, while
    // "16384K" would be 16777216 and is refused.
    if (!ParseUnsigned(digits.c_str(), max / unit, count))
        return false;
    value = count * unit;
    return true;
}

// The match is exact and case-sensitive; `kind` stays as it was when no entry fits.
bool ParseFault(const char* text, FaultKind& kind) {
    for (const FaultEntry& entry : kFaults) {
        if (std::strcmp(entry.name, text) == 0) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

bool ParseOrder(const char* text, BlockOrder& order) {
    if (std::strcmp(text, "seq") == 0) {
        order = BlockOrder::Sequential;
        return true;
    }
    if (std::strcmp(text, "random") == 0) {
        order = BlockOrder::Random;
        return true;
    }
    return false;
}

bool ParseSplit(const char* text, LineSplit& split) {
    if (std::strcmp(text, "whole") == 0)
        split = LineSplit::Whole;
    else if (std::strcmp(text, "random") == 0)
        split = LineSplit::Random;
    else if (std::strcmp(text, "bytes") == 0)
        split = LineSplit::Bytes;
    else
        return false;
    return true;
}

bool ParseAdapter(const char* text, AdapterKind& adapter) {
    if (std::strcmp(text, "none") == 0)
        adapter = AdapterKind::None;
    else if (std::strcmp(text, "ftdi") == 0)
        adapter = AdapterKind::Ftdi;
    else
        return false;
    return true;
}

// `cooked` is written in every case: it becomes false for "raw" and also for text that is refused,
// so only the return value tells those two apart.
bool ParsePortState(const char* text, bool& cooked) {
    cooked = std::strcmp(text, "cooked") == 0;
    return cooked || std::strcmp(text, "raw") == 0;
}

bool ParseLoaderClose(const char* text, bool& unseen) {
    unseen = std::strcmp(text, "unseen") == 0;
    return unseen || std::strcmp(text, "seen") == 0;
}

bool ParseMs(const char* text, std::uint32_t& ms) {
    std::uint64_t value = 0;
    // The limit is the largest 32-bit value, so the cast below loses nothing.
    if (!ParseUnsigned(text, 0xFFFFFFFFu, value))
        return false;
    ms = static_cast<std::uint32_t>(value);
    return true;
}

// Applies one "--name value" pair; false with `error` set when the value is unusable.
bool ApplyOption(const std::string& name, const char* value, SimOptions& options,
                 std::string& error) {
    std::uint64_t number = 0;
    bool ok = true;
    if (name == "--image") {
        options.imagePath = value;
        ok = *value != '\0';
    } else if (name == "--create-image") {
        ok = ParseByteCount(value, kMaxImageSize, number);
        options.createImage = true;
        options.createSize = static_cast<std::uint32_t>(number);
    } else if (name == "--sparse-size") {
        ok = ParseByteCount(value, kMaxFileSize, options.sparseSize);
    } else if (name == "--image-bytes") {
        ok = ParseByteCount(value, kMaxImageSize, number);
        options.imageBytes = static_cast<std::uint32_t>(number);
        options.imageBytesGiven = true;
    } else if (name == "--seed") {
        ok = ParseUnsigned(value, UINT64_MAX, options.seed);
    } else if (name == "--block") {
        ok = ParseUnsigned(value, 255, number) && number >= 1;
        options.blockSize = static_cast<std::uint32_t>(number);
    } else if (name == "--order") {
        ok = ParseOrder(value, options.order);
    } else if (name == "--baud") {
        ok = ParseUnsigned(value, 100000000, number);
        options.baud = static_cast<std::uint32_t>(number);
    } else if (name == "--fault") {
        ok = ParseFault(value, options.fault);
    } else if (name == "--fault-at") {
        ok = ParseUnsigned(value, kMaxImageSize, number);
        options.faultAt = static_cast<std::uint32_t>(number);
        options.faultAtGiven = true;
    } else if (name == "--link") {
        options.linkPath = value;
        ok = *value != '\0';
    } else if (name == "--answer-timeout-ms") {
        ok = ParseMs(value, options.answerTimeoutMs) && options.answerTimeoutMs > 0;
    } else if (name == "--retries") {
        ok = ParseUnsigned(value, 1000000, number);
        options.retries = static_cast<std::uint32_t>(number);
    } else if (name == "--wait-open-ms") {
        ok = ParseMs(value, options.waitOpenMs);
    } else if (name == "--hold-line-ms") {
        ok = ParseMs(value, options.holdLineMs);
    } else if (name == "--start-delay-ms") {
        ok = ParseMs(value, options.startDelayMs);
    } else if (name == "--hold-ms") {
        ok = ParseMs(value, options.holdMs);
    } else if (name == "--max-ms") {
        ok = ParseMs(value, options.maxMs);
    } else if (name == "--split") {
        ok = ParseSplit(value, options.split);
    } else if (name == "--split-gap-ms") {
        ok = ParseMs(value, options.splitGapMs);
    } else if (name == "--port") {
        ok = ParsePortState(value, options.cookedPort);
    } else if (name == "--loader-close") {
        ok = ParseLoaderClose(value, options.loaderCloseUnseen);
    } else if (name == "--pause-ms") {
        ok = ParseMs(value, options.pauseMs);
    } else if (name == "--pause-requests") {
        ok = ParseUnsigned(value, kMaxPauseRequests, number) && number >= 1;
        options.pauseRequests = static_cast<std::uint32_t>(number);
    } else if (name == "--flood-ms") {
        ok = ParseMs(value, options.floodMs);
    } else if (name == "--units") {
        ok = ParseUnsigned(value, kMaxUnits, number) && number >= 1;
        options.units = static_cast<std::uint32_t>(number);
    } else if (name == "--unit-gap-ms") {
        ok = ParseMs(value, options.unitGapMs);
    } else if (name == "--adapter") {
        ok = ParseAdapter(value, options.adapter);
    } else if (name == "--latency-timer-ms") {
        ok = ParseUnsigned(value, kMaxLatencyTimerMs, number) && number >= 1;
        options.latencyTimerMs = static_cast<std::uint32_t>(number);
        options.latencyTimerGiven = true;
    } else if (name == "--serial-flags") {
        options.serialFlagsDir = value;
        ok = *value != '\0';
    } else {
        error = "unknown option " + name;
        return false;
    }
    if (!ok)
        error = "bad value for " + name + ": '" + value + "'";
    return ok;
}

} // namespace

// Reads the arguments from left to right and stops at the first problem, with `error` naming it.
// When an option is repeated, the last value wins. On Help or Error, `options` may be partly
// filled, so it is meant for use only after Run.
ParseOutcome ParseOptions(int argc, char** argv, SimOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // Tested before the prefix check, which would refuse "-h". Help returns immediately, so a
        // missing --image does not matter then, though a bad argument further left has already
        // ended in Error.
        if (name == "--help" || name == "-h")
            return ParseOutcome::Help;
        if (name.compare(0, 2, "--") != 0) {
            error = "unexpected argument " + name;
            return ParseOutcome::Error;
        }
        const char* value = nullptr;
        // Both "--name=value" and "--name value" are accepted. The split is at the first '=', so
        // the value may contain more of them: "--link=/tmp/a=b" yields "/tmp/a=b".
        const std::size_t equals = name.find('=');
        // Declared outside the branch because `value` may point into it and must stay valid until
        // ApplyOption has run.
        std::string inlineValue;
        if (equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
            value = inlineValue.c_str();
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, and the increment keeps the loop
            // from reading it again as a name. In "--image --seed 5" the path becomes "--seed",
            // and "5" is then reported as unexpected.
            value = argv[++i];
        } else {
            error = "missing value for " + name;
            return ParseOutcome::Error;
        }
        if (!ApplyOption(name, value, options, error))
            return ParseOutcome::Error;
    }
    if (options.imagePath.empty()) {
        error = "--image FILE is required";
        return ParseOutcome::Error;
    }
    // A cooked slave echoes what reaches it, and the flood reaches it before
    // the loader has opened the port and turned the echo off: the echo would
    // count against the loader.
    if (options.cookedPort && options.fault == FaultKind::EarlyComplete) {
        error = "--port cooked cannot go with --fault early-complete";
        return ParseOutcome::Error;
    }
    // Both options describe the FTDI adapter and have no meaning without it. If both were given,
    // the message names --latency-timer-ms.
    if (options.adapter != AdapterKind::Ftdi &&
        (options.latencyTimerGiven || !options.serialFlagsDir.empty())) {
        error = std::string(options.latencyTimerGiven ? "--latency-timer-ms" : "--serial-flags") +
                " needs --adapter ftdi";
        return ParseOutcome::Error;
    }
    if (options.sparseSize != 0 && !options.createImage) {
        error = "--sparse-size needs --create-image";
        return ParseOutcome::Error;
    }
    // The random bytes sit at the start of the extended file, so it must be at least as long as
    // they are. Equal sizes pass; "--create-image 8K --sparse-size 4K" is refused because 4096 is
    // less than 8192.
    if (options.sparseSize != 0 && options.sparseSize < options.createSize) {
        error = "--sparse-size is smaller than --create-image";
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: receiver_sim --image FILE [options]\n"
        "  --image FILE            image the receiver expects (compared byte for byte)\n"
        "  --create-image BYTES    first write BYTES random bytes (from --seed) to FILE\n"
        "  --sparse-size SIZE      with --create-image: extend FILE to SIZE bytes (K/M/G),\n"
        "                          sparse; the image stays the random bytes at its start\n"
        "  --image-bytes N         the image is only the first N bytes of FILE\n"
        "  --seed N                seed for image, order and noise (default 1)\n"
        "  --block N               block size 1..255 (default 255)\n"
        "  --order seq|random      block order (default seq)\n"
        "  --baud B                pace the line at B baud, 10 bits a byte (default 0 = unpaced)\n"
        "  --fault KIND            none|noise|bad-checksum|unknown-code|silence|past-end|"
        "short-length|\n"
        "                          stall|hang-up|hang-up-before-start|pause|early-complete|\n"
        "                          cut-byte|cut-sync|cut-header|stray-before-start\n"
        "  --fault-at K            request index where the fault happens (default blocks/2)\n"
        "  --pause-ms MS           pause: how long nothing is read (default 3000)\n"
        "  --pause-requests N      pause: requests sent at once before it, 1..500 (default 400)\n"
        "  --flood-ms MS           early-complete: flood on this long after the opening frame\n"
        "                          (default 2000)\n"
        "  --link PATH             symlink PATH -> slave path while running\n"
        "  --answer-timeout-ms MS  wait for an answer before resending (default 500)\n"
        "  --retries N             resends of an unanswered frame (default 3)\n"
        "  --wait-open-ms MS       wait for the loader's opening frame (default 0 = forever)\n"
        "  --hold-line-ms MS       hold the line from the start: the loader's writes stall\n"
        "                          for MS (default 0 = off)\n"
        "  --start-delay-ms MS     pause before sending START (default 0)\n"
        "  --hold-ms MS            wait for the loader to close after the end of every unit\n"
        "                          (default 20000)\n"
        "  --max-ms MS             give up after this total time (default 0 = none)\n"
        "  --units N               play N receivers one after the other on the same line,\n"
        "                          1..100 (default 1); the fault goes to the first only\n"
        "  --unit-gap-ms MS        after a unit has ended, the next one listens for the\n"
        "                          opening frame only this much later (default 0)\n"
        "  --split whole|random|bytes\n"
        "                          hand each write over whole, in random pieces (cut anywhere,\n"
        "                          the sync too) or byte by byte at the baud rate (default whole)\n"
        "  --split-gap-ms MS       longest gap between random pieces (default 200)\n"
        "  --port raw|cooked       the port as the loader finds it: raw, or as a terminal\n"
        "                          program left it (XON/XOFF, CR/NL mapping, echo; default raw)\n"
        "  --loader-close seen|unseen\n"
        "                          whether the loader's close reaches this end; unseen where an\n"
        "                          emulated machine's adapter holds the pty open: a unit then\n"
        "                          ends at the next opening frame or after --hold-ms (default "
        "seen)\n"
        "  --adapter none|ftdi     a USB serial adapter (FTDI) between receiver and loader: the\n"
        "                          receiver's bytes go on in 62-byte packets, fewer at the\n"
        "                          latency timer's tick (default none)\n"
        "  --latency-timer-ms N    the adapter's latency timer, 1..255 (default 16)\n"
        "  --serial-flags DIR      where the test bed's serial-flags shim keeps the loader's\n"
        "                          flags: while it asks for low latency the timer is 1 ms\n",
        out);
}

// The result points at a string literal from the table, so it stays valid for the whole run and
// must not be freed.
const char* FaultName(FaultKind kind) {
    for (const FaultEntry& entry : kFaults) {
        if (entry.kind == kind)
            return entry.name;
    }
    return "?";
}

// Lists the exceptions, so a newly added kind counts as needing an index until it is named here.
bool FaultNeedsIndex(FaultKind kind) {
    return kind != FaultKind::None && kind != FaultKind::Noise &&
           kind != FaultKind::HangUpBeforeStart && kind != FaultKind::EarlyComplete &&
           kind != FaultKind::StrayBeforeStart;
}

// Many devices on a terminal: a block of live lines, one a device (its name,
// the bar, percent, rate, its status text), redrawn in place at most every
// redraw interval, and only when a line of it changed. Every write leaves the
// whole block drawn with the cursor below it, so a redraw the output queue
// drops for a later print costs nothing. What is printed for good (a unit's
// end, a problem) goes above the block, which is drawn again below it.
// The block and the cursor's line must fit on the screen: the cursor moves up
// over the block to redraw it, and cannot move into lines already scrolled
// away. With too few rows for every device, the block shows the devices whose
// receivers are loading, and one line that counts the others; with a single
// row or none, no block at all (what is printed for good still is).
#include "TerminalText.h"
#include "Views.h"

#include <algorithm>

namespace {

// Bytes of the first n characters of UTF-8 text (the texts are UTF-8 here).
std::size_t Utf8Prefix(const std::string& text, std::size_t n) {
    std::size_t i = 0;
    while (i < text.size() && n > 0) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        --n;
    }
    return i;
}

std::size_t Utf8Length(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Where a device is, for the line that counts those not shown.
enum class State { Waiting, Loading, Ended, Unavailable };

class CLiveLinesView : public IStationView {
public:
    CLiveLinesView(bool repeat, CRunOut& output, const std::vector<std::string>& devices,
                   int columns, int rows)
        : m_repeat(repeat), m_output(output), m_columns(columns), m_rows(rows) {
        for (const std::string& name : devices) {
            Device device;
            device.name = name;
            device.shown = ShownName(name);
            m_nameWidth = std::max(m_nameWidth, Utf8Length(device.shown));
            m_devices.push_back(std::move(device));
        }
    }

    void Waiting(std::size_t i, unsigned) override {
        Device& device = m_devices[i];
        device.started = false;
        device.state = State::Waiting;
        device.status = Cp1254ToUtf8(TextOf(TextId::WaitingForDevice));
        Draw(false);
    }
    void Text(std::size_t i, TextId text) override {
        m_devices[i].status = TrimmedText(text);
        Draw(false);
    }
    void Started(std::size_t i, const ServedImage& image, double nowSec) override {
        Device& device = m_devices[i];
        device.started = true;
        device.state = State::Loading;
        device.total = image.size;
        device.done = 0;
        device.startSec = nowSec;
        device.nowSec = nowSec;
    }
    void Progress(std::size_t i, std::int64_t done, double nowSec) override {
        Device& device = m_devices[i];
        device.done = done;
        device.nowSec = nowSec;
    }
    void Refresh() override { Draw(false); }
    void Finished(std::size_t i, const UnitResult& result, const DeviceTally& tally,
                  double nowSec) override {
        Device& device = m_devices[i];
        device.state = State::Ended;
        if (device.started) {
            device.done = result.outcome == LoadOutcome::Completed ? device.total : result.bytes;
            device.nowSec = nowSec;
        }
        std::string line;
        if (!result.opened) {
            device.status = Cp1254ToUtf8(TextOf(TextId::InitFailed));
            line = result.detail;
        } else {
            line = OutcomeShort(result.outcome);
            if (result.started)
                line += " in " + FormatDuration(result.seconds);
            if (result.outcome != LoadOutcome::Completed)
                line += ": " + std::string(OutcomeReason(result.outcome)) +
                        (result.detail.empty() ? "" : ": " + result.detail);
            if (m_repeat)
                line = "unit " + std::to_string(result.unit) + ": " + line + " (loaded " +
                       std::to_string(tally.loaded) + ", failed " + std::to_string(tally.failed) +
                       ")";
        }
        PrintAbove(DeviceLine(device.shown, line));
    }
    void Unavailable(std::size_t i, const std::string& reason) override {
        Device& device = m_devices[i];
        device.state = State::Unavailable;
        device.started = false;
        device.status = reason; // what to mend, where the line's state goes
        PrintAbove(DeviceLine(device.shown, reason));
    }
    void FileChanged(const std::string& file) override {
        PrintAbove("qpkload: " + FileChangedLine(file));
    }
    void Refused(TextId, const std::string& line, int) override {
        m_output.PrintError("qpkload: " + line + "\n");
    }
    void Notice(const std::string& text, CRunOut&) override {
        // The block goes, the notice (stderr) takes its place, the block follows it.
        m_output.Print(Clear());
        m_output.PrintError(text);
        m_output.Print(Block());
    }
    void Summary(const RunSummary& summary) override {
        // A run that never began has no block to show.
        m_output.Print(m_shown ? Clear() + Block() + SummaryText(summary) : SummaryText(summary));
        m_drawn = 0;
    }
    void SetSize(int columns, int rows) override {
        // Lines drawn at another width may have wrapped: start a new block.
        m_columns = columns;
        m_rows = rows;
        m_drawn = 0;
        Draw(true);
    }

private:
    struct Device {
        std::string name;
        std::string shown;
        std::string status;
        bool started = false;
        State state = State::Waiting;
        std::int64_t total = 0;
        std::int64_t done = 0;
        double startSec = 0;
        double nowSec = 0;
    };

    static std::string TrimmedText(TextId text) {
        std::string utf8 = Cp1254ToUtf8(TextOf(text));
        utf8.erase(utf8.find_last_not_of(" \t") + 1);
        return utf8;
    }

    std::size_t Width() const {
        return m_columns > 1 ? static_cast<std::size_t>(m_columns) - 1 : 0;
    }

    // One device's line, at most columns - 1 characters: no terminal wraps it.
    std::string Row(const Device& device) const {
        const std::size_t width = Width();
        std::string row = device.shown;
        row.append(m_nameWidth - Utf8Length(device.shown), ' ');
        row += "  ";
        if (device.started) {
            const std::size_t left = width > Utf8Length(row) ? width - Utf8Length(row) : 0;
            // The status after the figures, when the line leaves room for it.
            const std::size_t statusRoom = std::min<std::size_t>(Utf8Length(device.status) + 2, 30);
            const std::size_t figures = left > 60 + statusRoom ? left - statusRoom : left;
            row += FormatProgressLine(device.done, device.total, device.nowSec - device.startSec,
                                      static_cast<int>(figures) + 1);
            if (figures < left)
                row += "  " + device.status;
        } else {
            row += device.status;
        }
        return row.substr(0, Utf8Prefix(row, width));
    }

    // "+9 more: 2 loading, 6 waiting, 1 unavailable": the devices left out.
    std::string MoreRow(const std::vector<bool>& shown) const {
        static const char* const kWords[] = {"waiting", "loading", "ended", "unavailable"};
        int counts[4] = {};
        int more = 0;
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            if (!shown[i]) {
                ++counts[static_cast<int>(m_devices[i].state)];
                ++more;
            }
        }
        std::string row = "+" + std::to_string(more) + " more:";
        const char* separator = " ";
        for (const State state :
             {State::Loading, State::Waiting, State::Ended, State::Unavailable}) {
            const int n = counts[static_cast<int>(state)];
            if (n > 0) {
                row += separator + std::to_string(n) + " " + kWords[static_cast<int>(state)];
                separator = ", ";
            }
        }
        return row.substr(0, Utf8Prefix(row, Width()));
    }

    // The block's lines as they are now: every device's when they fit above
    // the cursor's line, otherwise the loading ones that fit and the count.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        const bool known = m_rows > 0;
        const std::size_t room = known ? static_cast<std::size_t>(m_rows) - 1 : 0;
        if (!known || m_devices.size() <= room) {
            for (const Device& device : m_devices)
                rows.push_back(Row(device));
            return rows;
        }
        if (room == 0)
            return rows;
        std::vector<bool> shown(m_devices.size(), false);
        for (std::size_t i = 0; i < m_devices.size() && rows.size() + 1 < room; ++i) {
            if (m_devices[i].state == State::Loading) {
                shown[i] = true;
                rows.push_back(Row(m_devices[i]));
            }
        }
        rows.push_back(MoreRow(shown));
        return rows;
    }

    // The block again from its first line, the cursor below it after.
    std::string Block() {
        m_lastRows = Rows();
        m_shown = true;
        std::string bytes;
        for (const std::string& row : m_lastRows)
            bytes += "\r" + row + "\x1b[K\n";
        m_drawn = m_lastRows.size();
        return bytes;
    }
    // Up to the block's first line, the block erased.
    std::string Clear() const {
        return m_drawn == 0 ? std::string("\r") : "\x1b[" + std::to_string(m_drawn) + "F\x1b[J";
    }
    // Above the block, to stdout with it: a line on stderr would land
    // anywhere in it.
    void PrintAbove(const std::string& line) { m_output.Print(Clear() + line + "\n" + Block()); }

    // The first draw is printed: a later redraw that replaced it would move
    // up over lines that are not the block's. A block as it is on the
    // screen already is not sent again.
    void Draw(bool print) {
        if (!print && m_shown && Rows() == m_lastRows)
            return;
        const bool first = m_drawn == 0;
        std::string bytes = Clear();
        bytes += Block();
        if (print || first)
            m_output.Print(std::move(bytes));
        else
            m_output.Redraw(std::move(bytes));
    }

    const bool m_repeat;
    CRunOut& m_output;
    int m_columns;
    int m_rows;
    std::size_t m_nameWidth = 0;
    std::size_t m_drawn = 0;             // lines of the block on the screen above the cursor
    bool m_shown = false;                // a block has been sent
    std::vector<std::string> m_lastRows; // the block as last sent
    std::vector<Device> m_devices;
};

} // namespace

std::unique_ptr<IStationView> MakeLiveLinesView(bool repeat, CRunOut& output,
                                                const std::vector<std::string>& devices,
                                                int columns, int rows) {
    return std::make_unique<CLiveLinesView>(repeat, output, devices, columns, rows);
}

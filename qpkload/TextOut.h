// Where qpkload's progress view puts its bytes: lines and other output that
// must all arrive in order, and redraws of the live line, of which only the
// newest matters. Output that leaves the screen as it should be (a status
// line, the end of the live line) comes as Print, so a redraw not yet shown
// may give way to anything printed after it.
#pragma once

#include <string>

class CTextOut {
public:
    virtual ~CTextOut() = default;
    virtual void Print(std::string bytes) = 0;
    virtual void Redraw(std::string bytes) = 0;
};

// Where a run's views write: stdout as above, and stderr for problems.
class CRunOut : public CTextOut {
public:
    virtual void PrintError(std::string bytes) = 0;
};

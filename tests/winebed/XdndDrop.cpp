// xdnd_drop: drops one file onto an X window as a file manager's drag source
// does (XDND, versions 3 to 5), so that the end-to-end tests can drop a file
// onto loader.exe under Wine from outside, the way a user does.
//
//   xdnd_drop [--timeout-ms N] [--verbose] WINDOW_ID X Y PATH
//
// WINDOW_ID  an X window id, hex (0x...) or decimal: the window itself, an
//            ancestor or a descendant under the point carries XdndAware
// X Y        root coordinates of the drop point
// PATH       an absolute path; offered as text/uri-list (file:// and the
//            percent-encoded bytes) and as text/plain;charset=utf-8 (the path)
// --timeout-ms  time for the whole drag, from XdndEnter to XdndFinished
//               (default 5000)
// --verbose  traces every step on stderr, with milliseconds since the start
//
// The pointer is not moved and no button is pressed: the target learns the
// point from XdndPosition alone. The source window is never mapped, so no
// window manager is involved.
//
// Exit status: 0 the target accepted the drop and finished it; 1 it refused,
// it has no XdndAware window there, it went away, or the time ran out;
// 2 a usage error, no display, or no such window. Failures print one line.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <vector>

namespace {

enum ExitCode { kExitDone = 0, kExitNotDone = 1, kExitUsage = 2 };

constexpr long kHighestVersion = 5;
constexpr long kLowestVersion = 3;
constexpr int kDefaultTimeoutMs = 5000;

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();
bool g_verbose = false;
// Set by the error handler: a target that goes away mid-drag answers our
// requests with BadWindow, which must end the drag, not the process.
int g_lastXError = 0;

long ElapsedMs() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count());
}

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
    if (!g_verbose)
        return;
    std::fprintf(stderr, "xdnd_drop: %5ld ms: ", ElapsedMs());
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

[[noreturn]] void Fail(ExitCode code, const std::string& reason) {
    std::fprintf(stderr, "xdnd_drop: %s\n", reason.c_str());
    std::exit(code);
}

int RecordXError(Display*, XErrorEvent* error) {
    g_lastXError = error->error_code;
    return 0;
}

bool ParseNumber(const char* text, long min, long max, long& value) {
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    if (*digits == '\0' || *digits == '-' || *digits == '+')
        return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(digits, &end, hex ? 16 : 10);
    if (*end != '\0' || parsed < static_cast<unsigned long>(min) ||
        parsed > static_cast<unsigned long>(max))
        return false;
    value = static_cast<long>(parsed);
    return true;
}

// RFC 3986 leaves letters, digits and "-._~" as they are; '/' separates the
// path's segments. Every other byte of the UTF-8 name is escaped, so that
// spaces, '%' and non-Latin letters survive any reader.
std::string FileUri(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          c == '/';
        if (keep) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

std::string AtomName(Display* display, Atom atom) {
    if (atom == None)
        return "None";
    char* name = XGetAtomName(display, atom);
    std::string text = name ? name : "?";
    if (name)
        XFree(name);
    return text;
}

struct Atoms {
    Atom aware, proxy, enter, position, status, leave, drop, finished, selection, actionCopy,
        uriList, textUtf8, targets;
};

Atoms InternAtoms(Display* display) {
    const char* names[] = {"XdndAware",      "XdndProxy",     "XdndEnter",
                           "XdndPosition",   "XdndStatus",    "XdndLeave",
                           "XdndDrop",       "XdndFinished",  "XdndSelection",
                           "XdndActionCopy", "text/uri-list", "text/plain;charset=utf-8",
                           "TARGETS"};
    Atom atoms[sizeof names / sizeof names[0]] = {};
    XInternAtoms(display, const_cast<char**>(names), sizeof names / sizeof names[0], False, atoms);
    return Atoms{atoms[0], atoms[1], atoms[2], atoms[3],  atoms[4],  atoms[5], atoms[6],
                 atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12]};
}

// The first 32-bit item of a window's property, if it has the given type.
bool ReadLongProperty(Display* display, Window window, Atom property, Atom type, long& value) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    g_lastXError = 0;
    const int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType,
                                          &actualFormat, &count, &remaining, &data);
    bool found = status == Success && g_lastXError == 0 && actualType == type &&
                 actualFormat == 32 && count == 1;
    if (found)
        value = reinterpret_cast<long*>(data)[0];
    if (data)
        XFree(data);
    return found;
}

struct Target {
    Window window = None;   // named in every message
    Window receiver = None; // gets the messages: the window, or its proxy
    long version = 0;
};

// A proxy counts only if it names itself as its own proxy: anything else is
// left over from a program that died.
bool AwareTarget(Display* display, const Atoms& atoms, Window window, Target& target) {
    Window receiver = window;
    long proxy = 0, proxyOfProxy = 0;
    if (ReadLongProperty(display, window, atoms.proxy, XA_WINDOW, proxy) &&
        ReadLongProperty(display, static_cast<Window>(proxy), atoms.proxy, XA_WINDOW,
                         proxyOfProxy) &&
        proxyOfProxy == proxy)
        receiver = static_cast<Window>(proxy);
    long version = 0;
    if (!ReadLongProperty(display, receiver, atoms.aware, XA_ATOM, version))
        return false;
    target.window = window;
    target.receiver = receiver;
    target.version = version;
    return true;
}

// As a real drag source walks from the root down to the pointer, the
// outermost aware window wins: first the given window's ancestors and the
// window itself, then its descendants under the point.
bool FindTarget(Display* display, const Atoms& atoms, Window given, int x, int y, Target& target) {
    const Window root = DefaultRootWindow(display);
    std::vector<Window> chain;
    for (Window w = given; w != root && w != None;) {
        chain.insert(chain.begin(), w);
        Window parentRoot = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, w, &parentRoot, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        w = parent;
    }
    for (Window w = given;;) {
        int localX = 0, localY = 0;
        Window child = None;
        if (!XTranslateCoordinates(display, root, w, x, y, &localX, &localY, &child) ||
            child == None)
            break;
        chain.push_back(child);
        w = child;
    }
    for (Window w : chain)
        if (AwareTarget(display, atoms, w, target))
            return true;
    return false;
}

class DragSource {
public:
    DragSource(Display* display, const Atoms& atoms, const std::string& path)
        : display_(display), atoms_(atoms), uriList_(FileUri(path) + "\r\n"), plainText_(path) {
        XSetWindowAttributes attributes = {};
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0,
                                InputOnly, CopyFromParent, CWEventMask, &attributes);
    }

    // A server time for the selection and the messages: the target converts
    // the selection with the time it was given, which must not precede our
    // ownership, and CurrentTime there is a race the ICCCM warns of.
    bool OwnSelection(int timeoutMs) {
        XChangeProperty(display_, window_, atoms_.selection, XA_STRING, 8, PropModeAppend, nullptr,
                        0);
        XEvent event;
        if (!WaitFor(
                timeoutMs,
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window_;
                },
                event))
            return false;
        time_ = event.xproperty.time;
        XSetSelectionOwner(display_, atoms_.selection, window_, time_);
        return XGetSelectionOwner(display_, atoms_.selection) == window_;
    }

    // A target that dies mid-drag would otherwise leave us waiting out the
    // whole time.
    void Watch(const Target& target) {
        target_ = target;
        g_lastXError = 0;
        XSelectInput(display_, target.window, StructureNotifyMask);
        if (target.receiver != target.window)
            XSelectInput(display_, target.receiver, StructureNotifyMask);
    }

    void Send(const Target& target, Atom type, long l1, long l2, long l3, long l4) {
        XEvent event = {};
        XClientMessageEvent& message = event.xclient;
        message.type = ClientMessage;
        message.display = display_;
        message.window = target.window;
        message.message_type = type;
        message.format = 32;
        message.data.l[0] = static_cast<long>(window_);
        message.data.l[1] = l1;
        message.data.l[2] = l2;
        message.data.l[3] = l3;
        message.data.l[4] = l4;
        XSendEvent(display_, target.receiver, False, NoEventMask, &event);
        XFlush(display_);
    }

    void SendEnter(const Target& target, long version) {
        Trace("XdndEnter to 0x%lx (via 0x%lx), version %ld", target.window, target.receiver,
              version);
        // Two types fit in the message itself: no XdndTypeList needed.
        Send(target, atoms_.enter, version << 24, static_cast<long>(atoms_.uriList),
             static_cast<long>(atoms_.textUtf8), None);
    }

    void SendPosition(const Target& target, int x, int y) {
        Trace("XdndPosition %d,%d, XdndActionCopy", x, y);
        Send(target, atoms_.position, 0, (static_cast<long>(x) << 16) | y, static_cast<long>(time_),
             static_cast<long>(atoms_.actionCopy));
    }

    void SendDrop(const Target& target) {
        Trace("XdndDrop");
        Send(target, atoms_.drop, 0, static_cast<long>(time_), 0, 0);
    }

    void SendLeave(const Target& target) {
        Trace("XdndLeave");
        Send(target, atoms_.leave, 0, 0, 0, 0);
    }

    // Handles what a source must answer meanwhile (the target may fetch the
    // data at any time after XdndEnter, not only after the drop) and returns
    // once an event satisfies `done`, or false when the time is up or the
    // selection was taken from us.
    template <typename Done> bool WaitFor(int timeoutMs, Done done, XEvent& event) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (XPending(display_)) {
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) {
                    Answer(event.xselectionrequest);
                } else if (event.type == DestroyNotify &&
                           (event.xdestroywindow.window == target_.window ||
                            event.xdestroywindow.window == target_.receiver)) {
                    targetGone_ = true;
                } else if (event.type == SelectionClear &&
                           event.xselectionclear.selection == atoms_.selection) {
                    Trace("selection taken by another client");
                    lostSelection_ = true;
                    return false;
                }
                if (done(event))
                    return true;
            }
            if (targetGone_ || g_lastXError == BadWindow) {
                targetGone_ = true;
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                return false;
            pollfd fd = {ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
        }
    }

    bool LostSelection() const { return lostSelection_; }
    bool TargetGone() const { return targetGone_; }
    int Requests() const { return requests_; }

private:
    void Answer(const XSelectionRequestEvent& request) {
        XEvent reply = {};
        XSelectionEvent& notify = reply.xselection;
        notify.type = SelectionNotify;
        notify.display = display_;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.time = request.time;
        notify.property = None;
        // Obsolete requestors leave the property out and mean the target's name.
        const Atom property = request.property != None ? request.property : request.target;
        Trace("SelectionRequest for %s from 0x%lx", AtomName(display_, request.target).c_str(),
              request.requestor);
        ++requests_;
        const bool ours = request.selection == atoms_.selection && request.owner == window_ &&
                          (request.time == CurrentTime || request.time >= time_);
        if (ours && request.target == atoms_.targets) {
            const Atom offered[] = {atoms_.targets, atoms_.uriList, atoms_.textUtf8};
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered),
                            sizeof offered / sizeof offered[0]);
            notify.property = property;
        } else if (ours &&
                   (request.target == atoms_.uriList || request.target == atoms_.textUtf8)) {
            const std::string& data = request.target == atoms_.uriList ? uriList_ : plainText_;
            XChangeProperty(display_, request.requestor, property, request.target, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
            notify.property = property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    Display* display_;
    const Atoms& atoms_;
    const std::string uriList_;
    const std::string plainText_;
    Window window_ = None;
    Time time_ = CurrentTime;
    Target target_;
    bool lostSelection_ = false;
    bool targetGone_ = false;
    int requests_ = 0;
};

[[noreturn]] void Usage(const std::string& reason) {
    Fail(kExitUsage, reason);
}

} // namespace

int main(int argc, char** argv) {
    long timeoutMs = kDefaultTimeoutMs;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--timeout-ms") {
            if (i + 1 >= argc || !ParseNumber(argv[++i], 1, 600000, timeoutMs))
                Usage("--timeout-ms takes a number of milliseconds (1 to 600000)");
        } else if (arg == "--verbose" || arg == "-v") {
            g_verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            Usage("unknown option " + arg);
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 4)
        Usage("usage: xdnd_drop [--timeout-ms N] [--verbose] WINDOW_ID X Y PATH");
    long windowId = 0, x = 0, y = 0;
    if (!ParseNumber(positional[0], 1, 0x1FFFFFFF, windowId))
        Usage("WINDOW_ID must be an X window id, hex (0x...) or decimal");
    // The protocol packs each coordinate into 16 bits.
    if (!ParseNumber(positional[1], 0, 32767, x) || !ParseNumber(positional[2], 0, 32767, y))
        Usage("X and Y must be root coordinates from 0 to 32767");
    const std::string path = positional[3];
    if (path.empty() || path[0] != '/')
        Usage("PATH must be absolute");

    Display* display = XOpenDisplay(nullptr);
    if (!display)
        Fail(kExitUsage, "cannot open the X display (is DISPLAY set?)");
    XSetErrorHandler(RecordXError);
    const Atoms atoms = InternAtoms(display);

    const Window given = static_cast<Window>(windowId);
    XWindowAttributes attributes;
    g_lastXError = 0;
    if (!XGetWindowAttributes(display, given, &attributes) || g_lastXError)
        Fail(kExitUsage, "no window " + std::string(positional[0]));

    Target target;
    if (!FindTarget(display, atoms, given, static_cast<int>(x), static_cast<int>(y), target))
        Fail(kExitNotDone,
             "no XdndAware window at the point in or around " + std::string(positional[0]));
    if (target.version < kLowestVersion)
        Fail(kExitNotDone,
             "the target speaks XDND version " + std::to_string(target.version) + ", below 3");
    const long version = target.version < kHighestVersion ? target.version : kHighestVersion;
    Trace("target 0x%lx announces XDND version %ld", target.window, target.version);

    DragSource source(display, atoms, path);
    const int budget = static_cast<int>(timeoutMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budget);
    const auto left = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    };
    source.Watch(target);
    if (!source.OwnSelection(budget))
        Fail(kExitNotDone, "could not own XdndSelection");
    Trace("own XdndSelection; offering %s", FileUri(path).c_str());

    const auto fromTarget = [&](Atom type) {
        return [&, type](const XEvent& e) {
            return e.type == ClientMessage && e.xclient.message_type == type &&
                   static_cast<Window>(e.xclient.data.l[0]) == target.window;
        };
    };
    const auto whyNot = [&](const char* message) -> std::string {
        if (source.TargetGone())
            return "the target window went away";
        if (source.LostSelection())
            return "XdndSelection was taken from us";
        return std::string("no ") + message + " from the target in time";
    };
    source.SendEnter(target, version);
    source.SendPosition(target, static_cast<int>(x), static_cast<int>(y));
    XEvent event;
    if (!source.WaitFor(left(), fromTarget(atoms.status), event)) {
        if (!source.TargetGone())
            source.SendLeave(target);
        Fail(kExitNotDone, whyNot("XdndStatus"));
    }
    const bool accepted = (event.xclient.data.l[1] & 1) != 0;
    Trace("XdndStatus: %s, action %s", accepted ? "accepts" : "refuses",
          AtomName(display, static_cast<Atom>(event.xclient.data.l[4])).c_str());
    if (!accepted) {
        source.SendLeave(target);
        Fail(kExitNotDone, "the target refused the drop (XdndStatus without accept)");
    }

    source.SendDrop(target);
    if (!source.WaitFor(left(), fromTarget(atoms.finished), event))
        Fail(kExitNotDone, whyNot("XdndFinished"));
    // Before version 5 XdndFinished carries no verdict: the status's accept stands.
    if (version >= 5 && (event.xclient.data.l[1] & 1) == 0)
        Fail(kExitNotDone, "the target finished without taking the drop");
    Trace("XdndFinished after %d selection request(s)", source.Requests());
    XCloseDisplay(display);
    return kExitDone;
}

// The window benchmark's view of the X display (run.py drives it):
//   xprobe drawn TIMEOUT_MS   waits for the first drawn page: the first frame in which a
//                             top-level window of at least 900 x 600 shows more than one
//                             colour over 1 % of its area (the blank frame is one colour);
//                             prints that moment in CLOCK_MONOTONIC nanoseconds
//   xprobe hold-focus         maps a small window of its own and gives it the input focus,
//                             prints "ready", and keeps it until its standard input closes
//   xprobe focus-root         gives the focus back to the window under the pointer
//                             (PointerRoot) and puts the pointer at the screen's centre
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The largest mapped top-level window at least 900 x 600, or None.
Window find_window(Display* d, int& x, int& y, unsigned& w, unsigned& h) {
    Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
    unsigned n = 0;
    Window best = None;
    if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return None;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, kids[i], &a)) continue;
        if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
        if (a.width < 900 || a.height < 600) continue;
        if (best == None || static_cast<unsigned>(a.width) * a.height > w * h) {
            best = kids[i];
            x = a.x;
            y = a.y;
            w = static_cast<unsigned>(a.width);
            h = static_cast<unsigned>(a.height);
        }
    }
    if (kids) XFree(kids);
    return best;
}

int drawn(Display* d, long timeout_ms) {
    int screen = DefaultScreen(d);
    unsigned sw = static_cast<unsigned>(DisplayWidth(d, screen));
    unsigned sh = static_cast<unsigned>(DisplayHeight(d, screen));
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                    nullptr, &shm, sw, sh);
    if (!image) return 2;
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height,
                       IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(d, &shm);
    XSync(d, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    long long end = now_ns() + timeout_ms * 1000000LL;
    int result = 1;
    while (now_ns() < end) {
        int x = 0, y = 0;
        unsigned w = 0, h = 0;
        if (find_window(d, x, y, w, h) != None) {
            long long at = now_ns();
            XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
            std::unordered_map<unsigned long, unsigned> count;
            unsigned total = 0, most = 0;
            // Every fourth pixel of every fourth row, a margin of 4 pixels left out.
            for (unsigned r = 4; r + 4 < h; r += 4) {
                for (unsigned c = 4; c + 4 < w; c += 4) {
                    int px = x + static_cast<int>(c), py = y + static_cast<int>(r);
                    if (px < 0 || py < 0 || px >= static_cast<int>(sw) ||
                        py >= static_cast<int>(sh))
                        continue;
                    unsigned k = ++count[XGetPixel(image, px, py)];
                    if (k > most) most = k;
                    ++total;
                }
            }
            if (total > 0 && (total - most) * 100 > total) {
                std::printf("%lld\n", at);
                result = 0;
                break;
            }
        }
        usleep(5000);
    }
    XShmDetach(d, &shm);
    shmdt(shm.shmaddr);
    return result;
}

int hold_focus(Display* d) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, 0, 0);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) break;
    }
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    XDestroyWindow(d, w);
    XSync(d, False);
    return 0;
}

int focus_root(Display* d) {
    int screen = DefaultScreen(d);
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, DisplayWidth(d, screen) / 2,
                 DisplayHeight(d, screen) / 2);
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: xprobe drawn TIMEOUT_MS | hold-focus | focus-root\n");
        return 2;
    }
    // Windows come and go while the probe looks: an error about one is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xprobe: cannot open the display\n");
        return 2;
    }
    std::string mode = argv[1];
    int r = 2;
    if (mode == "drawn" && argc > 2) r = drawn(d, std::atol(argv[2]));
    if (mode == "hold-focus") r = hold_focus(d);
    if (mode == "focus-root") r = focus_root(d);
    XCloseDisplay(d);
    return r;
}

// velmar-drop-files DISPLAY X Y PATH...: another program on the X display drags the files onto the
// screen point and drops them there, as a file manager does (the desktop's drag-and-drop protocol),
// and waits until the window under the point has taken them. scripts/screenshot drops folders on
// the program this way. Exits 0 once the drop is finished, else 1 with the reason on stderr.
#include "../../app/VirtualDesktop.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: velmar-drop-files DISPLAY X Y PATH...\n");
        return 1;
    }
    testdesktop::XdndSource source(argv[1]);
    if (!source.Connected()) {
        std::fprintf(stderr, "velmar-drop-files: cannot open display %s\n", argv[1]);
        return 1;
    }
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    std::vector<std::string> paths(argv + 4, argv + argc);
    source.MovePointer(x, y);
    const std::string error = source.Drop(paths, x, y);
    if (!error.empty()) {
        std::fprintf(stderr, "velmar-drop-files: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

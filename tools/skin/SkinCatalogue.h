// Every image of the skin: its name, its size and how it is drawn. The layout description and the
// GUI code name these images; the catalogue is the one place that says what each looks like.
#pragma once

#include "SkinPainter.h"

#include <functional>
#include <string>
#include <vector>

namespace skin {

struct ImageSpec {
    std::string name;  // ends in ".png"
    int width = 0;
    int height = 0;
    std::function<void(Painter&)> paint;
};

// The images in no particular order; names are unique.
std::vector<ImageSpec> BuildCatalogue();

}  // namespace skin

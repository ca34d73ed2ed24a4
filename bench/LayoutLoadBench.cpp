// Building the main window from its layout description, timed per build in milliseconds: a
// description of 2000 elements (a vertical flow of horizontal rows, each of 48 knobs, buttons, text
// read-outs and level meters with their sizes and layout flags, and a colour table) parsed, made,
// registered, attached and laid out at 1920 x 1080.
#include "core/NamedItemMap.h"
#include "gui/GUIElement.h"
#include "gui/LayoutLoader.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Counts the base panel and the rows as well as the leaves: 1 panel, 41 rows and 1958 leaves make
// 2000.
constexpr int32_t kElementCount = 2000;
constexpr int32_t kRowLength = 48;

// The registry calls this to learn an element's name. The cast from void* is unchecked, so the
// registry may hold only pointers stored as CGUIElement*.
const char16_t* ElementName(void* element) { return static_cast<CGUIElement*>(element)->GetName(); }

std::string MakeLayout() {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<CGUIVerticalFlowContainer id="Base Panel" hpad="4" vpad="4" vgap="2" halign="FILL" valign="TOP" background="kRGBBackground">
  <ColorTable name="Dark"><Color name="kRGBText" value="CCCCCC"/><Color name="kRGBPanelBackground" value="292929"/></ColorTable>
)";
    // Starts at 1 because the base panel is already in the text.
    int32_t made = 1;
    for (int32_t row = 0; made < kElementCount; ++row) {
        xml += "  <CGUIHorizontalFlowContainer id=\"Row " + std::to_string(row) +
               "\" hgap=\"2\" hpad=\"2\" halign=\"FILL\" valign=\"CENTER\" resizable_h=\"true\">\n";
        // The row takes a number too, so leaf names have gaps: row 0 holds Element 2 to 49, row 1
        // starts at Element 51, and no leaf is called Element 50.
        ++made;
        // The second limit cuts the last row short: 40 full rows bring the count to 1961, the next
        // row makes it 1962, and 38 leaves reach 2000.
        for (int32_t i = 0; i < kRowLength && made < kElementCount; ++i, ++made) {
            const std::string id = " id=\"Element " + std::to_string(made) + "\"";
            // The four kinds alternate, giving 12 of each in a full row.
            switch (i % 4) {
            case 0:
                xml += "    <CGUIKnob" + id + R"( min_width="28" min_height="20" tooltip="Gain"/>)";
                break;
            case 1:
                xml += "    <CGUIButton" + id + R"( min_width="36" min_height="18" event="kPlayA"/>)";
                break;
            case 2:
                xml += "    <CGUIInfoDisplay" + id + R"( min_width="40" min_height="14" resizable_h="true"/>)";
                break;
            default:
                xml += "    <CGUILevelMeter" + id + R"( min_width="6" min_height="20"/>)";
                break;
            }
            xml += '\n';
        }
        xml += "  </CGUIHorizontalFlowContainer>\n";
    }
    xml += "</CGUIVerticalFlowContainer>\n";
    return xml;
}

void BM_LoadAndLayOutTwoThousandElements(benchmark::State& state) {
    const std::string xml = MakeLayout();
    // Declared outside the loop so that the counters can report the last build.
    int64_t placed = 0, registered = 0;
    for (auto _ : state) {
        CNamedItemMap registry;
        // The name function is set before loading, so that elements can be found by name once
        // registered.
        registry.SetNameFunction(&ElementName);
        CLayoutLoader loader(registry);
        loader.LoadText(xml);
        auto* root = static_cast<CGUIElement*>(registry.FindObject(u"Base Panel"));
        root->AttachToContainer(nullptr);
        root->SetBounds(0, 0, 1920, 1080);

        state.PauseTiming();
        // What the build gave: elements registered, and leaves placed inside the window.
        registered = registry.Count();
        placed = 0;
        // Tries each number, including those that rows took; these find nothing and are passed
        // over by the null check.
        for (int32_t i = 2; i <= kElementCount; ++i) {
            const std::string number = std::to_string(i);
            std::u16string name = u"Element ";
            name.append(number.begin(), number.end());
            if (const auto* element = static_cast<const CGUIElement*>(registry.FindObject(name)))
                placed += element->mRect.right > element->mRect.left && element->mRect.right <= 1920;
        }
        // Elements the loader could not place belong to the caller once taken, and are deleted
        // here while the clock is stopped.
        for (CGUIElement* element : loader.TakeUnplacedElements()) delete element;
        state.ResumeTiming();
    }
    state.counters["registered"] = double(registered);
    state.counters["leaves_placed"] = double(placed);
}
BENCHMARK(BM_LoadAndLayOutTwoThousandElements)->Unit(benchmark::kMillisecond);

}  // namespace

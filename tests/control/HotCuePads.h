// The hot-cue pads of decks A and B as the built-in layout describes them, put in a layout of their
// own: a test presses the very buttons of the window, which send what the window's pads send.
#pragma once

#include "core/BuiltInData.h"
#include "core/TextUtils.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstring>
#include <string>
#include <vector>

namespace cuetest {

struct HotCuePad {
    std::u16string name;
    int32_t deck = -1;
    int32_t slot = -1;
};

// Collects the pads (buttons named "Hot Cue <n> A" or "... B") and the text of their elements.
inline void CollectHotCuePads(const tinyxml2::XMLElement* element, std::vector<HotCuePad>& pads, std::string& text) {
    for (; element; element = element->NextSiblingElement()) {
        const char* id = element->Attribute("id");
        const size_t length = id ? std::strlen(id) : 0;
        if (std::strcmp(element->Name(), "CGUIButton") == 0 && std::strncmp(id ? id : "", "Hot Cue ", 8) == 0 &&
            length > 2 && id[length - 2] == ' ' && (id[length - 1] == 'A' || id[length - 1] == 'B')) {
            pads.push_back({WideFromUtf8(id), element->IntAttribute("deck_id", -1),
                            element->IntAttribute("userio_property", -1)});
            tinyxml2::XMLPrinter printer;
            element->Accept(&printer);
            text += printer.CStr();
        }
        CollectHotCuePads(element->FirstChildElement(), pads, text);
    }
}

// The pads of the built-in layout, with a layout text that holds only them.
inline std::vector<HotCuePad> BuiltInHotCuePads(std::string& layout) {
    std::vector<HotCuePad> pads;
    const std::string description = GetBuiltInLayoutText();
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(description.c_str(), description.size()), tinyxml2::XML_SUCCESS);
    std::string text;
    CollectHotCuePads(document.RootElement(), pads, text);
    layout = "<CGUIVerticalFlowContainer id=\"Base Panel\">" + text + "</CGUIVerticalFlowContainer>";
    return pads;
}

// A click on the pad: the press and the release, as the mouse gives them.
inline void ClickPad(CGUILayoutManager& layout, const std::u16string& name) {
    auto* pad = dynamic_cast<CGUIButton*>(layout.FindElement(name));
    ASSERT_NE(pad, nullptr) << Utf8FromWide(name);
    pad->OnMouseDown(0, 0, 0);
    pad->OnMouseUp(0, 0, 0);
}

}  // namespace cuetest

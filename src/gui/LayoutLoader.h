// CLayoutLoader: turns the layout description (one XML document) into the main window's element
// tree. It creates each element by its class name through the element factory, hands it its
// attributes, registers it by its id in the element registry and adds it to its parent layout
// container; other XML elements reach their parent element as child descriptions. `WINDOWS`
// sections are built in their own place, `MAC` sections are skipped, and `ColorTable` and `Color`
// fill the colour manager's two profiles. An id that the registry holds before the load configures
// that element instead of making a new one.
//
// It refuses, with one log line each, what would break the tree or overrun its fixed capacities: an
// id given to a second element of the same document (the first keeps its place, the second and
// everything inside it are left out), an element with more than 30 attributes, a third colour
// table.
//
// The loader lives for one load, on the GUI thread, and holds the registry (not its elements) for
// that time. Elements it made that no layout container adopted are handed to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class CGUIElement;
class CNamedItemMap;
struct CBuiltInBlob;

namespace tinyxml2 {
class XMLElement;
}

class CLayoutLoader {
public:
    // The capacity of an element's attribute list.
    static constexpr int32_t kMaxAttributes = 30;

    // The registry names elements by what their GetName returns.
    explicit CLayoutLoader(CNamedItemMap& registry);
    CLayoutLoader(const CLayoutLoader&) = delete;
    CLayoutLoader& operator=(const CLayoutLoader&) = delete;

    // Builds the tree of the built-in layout description.
    void Load();
    // Builds the tree of an enciphered built-in document. A blob that does not decipher to text
    // builds the error panel with the reason instead.
    void LoadBuiltIn(const CBuiltInBlob& blob);
    // Builds the tree of a layout text: its first element is the root, made with no parent. A text
    // that does not parse builds the error panel instead: "Base Panel" with a message box that shows
    // the parser's error and the "Exit Yes" button.
    void LoadText(std::string_view text);

    // Builds one XML element and everything below it. The element it made or configured, else null
    // (platform sections, colours, child descriptions, refused elements).
    CGUIElement* BuildElement(const tinyxml2::XMLElement* element, CGUIElement* parent);
    // Builds every child element, in document order; a layout-container parent adopts each element
    // they give (but itself).
    void BuildChildren(const tinyxml2::XMLElement* element, CGUIElement* parent);
    // The element factory. An id the registry holds configures that element again (whatever the
    // class name); else the class of that name is made, given the attributes and, with an id,
    // registered. Null for a name that is no class (and when the element cannot be made).
    CGUIElement* CreateElement(std::u16string_view className, const std::u16string* id, int32_t count,
                               const std::u16string_view* names, const std::u16string_view* values);

    // The elements made so far that no layout container holds, the root among them; the caller
    // owns them from here on.
    std::vector<CGUIElement*> TakeUnplacedElements();

private:
    // The error panel, registered as "Base Panel", with the parser's or the decipherer's error text.
    void BuildErrorPanel(std::u16string_view errorText);

    CNamedItemMap& mRegistry;
    // The profile the current colour table fills; -1 before the first.
    int32_t mColorProfileCounter = -1;
    // The ids of the elements this load made or configured.
    std::unordered_set<std::u16string> mIdsBuilt;
    // Every element this load made, in making order.
    std::vector<CGUIElement*> mMade;
};

// One line on the error output about the layout description ("Velmar DJ: layout: ..."): what the
// loader, or an element reading its attributes, refused.
void LogLayoutLine(std::u16string_view text);

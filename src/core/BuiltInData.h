// The data the program carries inside itself and hands out at start: so far the layout description
// of the main window. Any thread; it keeps no state.
#pragma once

#include <string>

// The layout description as one UTF-8 XML text; the caller releases it when the tree is built. For
// now the least description: the root panel "Base Panel" alone.
std::string GetBuiltInLayoutText();

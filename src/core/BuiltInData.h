// The data the program carries inside itself and hands out at start: so far the layout description
// of the main window. Any thread; it keeps no state.
#pragma once

#include <string>

// The layout description (resources/layout.xml) as one UTF-8 XML text; the caller releases it when the
// tree is built.
std::string GetBuiltInLayoutText();

// CGUIPasswordBox: the edit box of a secret text, which shows its characters masked. So far the
// least of it: an edit box that reads the attributes every element reads, so that a layout
// description naming it loads. GUI thread.
#pragma once

#include "gui/GUIEditBox.h"

class CGUIPasswordBox : public CGUIEditBox {
public:
    using CGUIEditBox::CGUIEditBox;
};

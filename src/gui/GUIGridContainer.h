// CGUIGridContainer: a layout container that places its children in a table of rows and columns,
// in list order row by row. Each column is as wide as its widest child and each row as high as its
// highest; a column (row) with a horizontally (vertically) resizable child stretches to share the
// room the grid is given beyond its natural size, else the room is spread over all columns (rows).
// Children beyond rows x columns have no cell: they are neither measured nor placed.
//
// GUI thread only.
#pragma once

#include "gui/GUILayoutContainer.h"

#include <cstdint>
#include <string_view>
#include <vector>

class CGUIGridContainer : public CGUILayoutContainer {
public:
    // 0 rows and 0 columns until SetGrid.
    CGUIGridContainer();
    CGUIGridContainer(int32_t count, const std::u16string_view* names, const std::u16string_view* values);

    // New zeroed cell arrays; the layout is dirty.
    void SetGrid(int32_t rows, int32_t columns);
    int32_t GetRows() const { return mRows; }
    int32_t GetColumns() const { return mColumns; }
    int32_t GetColumnWidth(int32_t column) const;
    int32_t GetRowHeight(int32_t row) const;

    // The layout container's attributes, then `rows` and `cols` (1 when absent), `hgridalign` and
    // `vgridalign`; the grid is then set to rows x cols.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    void Relayout() override;
    void SetSize(int32_t width, int32_t height) override;
    // The natural size with the gaps between cells and the padding.
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;

    int32_t mGridHAlign = kAlignFill;
    int32_t mGridVAlign = kAlignFill;

private:
    int32_t mRows = 0;
    int32_t mColumns = 0;
    std::vector<uint8_t> mRowStretch;
    std::vector<uint8_t> mColumnStretch;
    std::vector<int32_t> mColumnWidths;
    std::vector<int32_t> mRowHeights;
};

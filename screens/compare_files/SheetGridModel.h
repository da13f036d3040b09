#pragma once

#include "documents/compare/SheetComparison.h"

#include <QAbstractTableModel>
#include <QColor>

namespace bx {

/// One side of an aligned sheet comparison as a table: a row per aligned row, a column per
/// sheet column, the cells of the earlier (left) or the later (right) sheet. Rows the side
/// lacks are empty and grey; rows only this side has are tinted (deleted red, inserted teal);
/// changed cells are tinted blue, with the other side's text as their tooltip. Vertical header
/// labels are the side's own row numbers, horizontal ones the column letters. The comparison
/// must outlive the model.
class SheetGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class Side { Earlier, Later };

    SheetGridModel(const compare::SheetComparison& sheet, Side side, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    /// Tints of the grid.
    static inline const QColor ChangedCell{0xD6, 0xE4, 0xFF};
    static inline const QColor InsertedRow{0xD2, 0xF4, 0xEE};
    static inline const QColor DeletedRow{0xFB, 0xD9, 0xE0};
    static inline const QColor MissingRow{0xEE, 0xEE, 0xEE};

private:
    [[nodiscard]] int sideRow(int aligned) const;

    const compare::SheetComparison& m_sheet;
    Side m_side;
};

} // namespace bx

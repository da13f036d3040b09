/*
 * Answers a table view's questions about one side of an aligned sheet pair, straight from the
 * comparison it refers to. A view row is an aligned index; sideRow turns it into the side's own
 * row, negative where that side has none, and cell text, tints and row labels follow from that.
 * Two models over the same comparison have equal row counts, whichever side they show.
 */
#include "SheetGridModel.h"

#include <QBrush>
#include <QFont>

namespace bx {

SheetGridModel::SheetGridModel(const compare::SheetComparison& sheet, Side side, QObject* parent)
    : QAbstractTableModel(parent), m_sheet(sheet), m_side(side)
{
}

int SheetGridModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_sheet.rows.size());
}

int SheetGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_sheet.columnCount;
}

int SheetGridModel::sideRow(int aligned) const
{
    const compare::AlignedRow& row = m_sheet.rows[aligned];
    return m_side == Side::Earlier ? row.earlier : row.later;
}

QVariant SheetGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_sheet.rows.size())
        return {};
    const compare::AlignedRow& aligned = m_sheet.rows[index.row()];
    const int row = sideRow(index.row());
    const xlsx::Sheet* own = m_side == Side::Earlier ? m_sheet.earlier : m_sheet.later;
    // changedColumns runs parallel to rows, so it is looked up by the aligned index, not by the
    // side's own row.
    const bool changed = row >= 0 && m_sheet.changedColumns[index.row()].contains(index.column());
    switch (role) {
    case Qt::DisplayRole: {
        const QString* text = own != nullptr && row >= 0 ? own->cellText(row, index.column()) : nullptr;
        return text != nullptr ? QVariant(*text) : QVariant();
    }
    case Qt::BackgroundRole:
        // The order matters: with earlier -1 and later 4, the left side must stop here as grey,
        // while the right side goes on to the inserted tint.
        if (row < 0)
            return QBrush(MissingRow);
        if (aligned.earlier < 0)
            return QBrush(InsertedRow);
        if (aligned.later < 0)
            return QBrush(DeletedRow);
        if (changed)
            return QBrush(ChangedCell);
        return {};
    case Qt::FontRole:
        if (changed || (row >= 0 && (aligned.earlier < 0 || aligned.later < 0))) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ToolTipRole:
        if (changed) {
            const xlsx::Sheet* other = m_side == Side::Earlier ? m_sheet.later : m_sheet.earlier;
            const int otherRow = m_side == Side::Earlier ? aligned.later : aligned.earlier;
            const QString* text = other != nullptr ? other->cellText(otherRow, index.column()) : nullptr;
            return text != nullptr ? *text : QString();
        }
        return {};
    default:
        return {};
    }
}

QVariant SheetGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return compare::columnLetters(section);
    if (section < 0 || section >= m_sheet.rows.size())
        return {};
    const int row = sideRow(section);
    // Own rows count from 0 and labels from 1, so row 4 reads "5"; a missing row gets an empty
    // label.
    return row >= 0 ? QVariant(QString::number(row + 1)) : QVariant(QString());
}

} // namespace bx

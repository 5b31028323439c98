/*
 * Rearranges the widgets of a form that is already laid out, by moving Qt layout items rather than
 * rebuilding controls. One function shifts the whole form into a left column, and the others find
 * a widget's form row and detach it. Widgets survive these moves, except the label of a row taken
 * out.
 */
#include "control/app/DialogLayout.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace rastor {

QHBoxLayout* MoveFormIntoLeftColumn(QWidget* root, QWidget** column)
{
    if (root == nullptr || root->layout() == nullptr)
        return nullptr;
    QLayout* outer = root->layout();
    auto* left = new QWidget(root);
    auto* items = new QVBoxLayout(left);
    items->setContentsMargins(0, 0, 0, 0);
    while (QLayoutItem* item = outer->takeAt(0)) {
        if (item->widget() != nullptr) {
            items->addWidget(item->widget());
        } else if (item->layout() != nullptr) {
            QLayout* l = item->layout();
            // A layout must have no parent before addLayout accepts it. It is its own item, so the
            // loop skips the delete below, which is for the wrappers of widgets and spacers.
            l->setParent(nullptr);
            items->addLayout(l);
            continue;
        }
        delete item;
    }
    // The controls keep their own heights, packed at the top of the column.
    items->addStretch(1);
    // A widget holds one layout at a time, so the old one goes before the row is installed on
    // root.
    delete outer;
    auto* row = new QHBoxLayout(root);
    row->addWidget(left);
    if (column != nullptr)
        *column = left;
    return row;
}

QFormLayout* FormRowsHolding(QWidget* root, QWidget* w)
{
    if (root == nullptr || w == nullptr)
        return nullptr;
    for (QFormLayout* rows : root->findChildren<QFormLayout*>()) {
        int row = -1;
        // The position call leaves row at -1 when these rows do not hold w.
        QFormLayout::ItemRole role;
        rows->getWidgetPosition(w, &row, &role);
        if (row >= 0)
            return rows;
    }
    return nullptr;
}

void TakeFormRow(QWidget* root, QWidget* w)
{
    if (QFormLayout* rows = FormRowsHolding(root, w)) {
        const QFormLayout::TakeRowResult taken = rows->takeRow(w);
        // The row's label goes with it: left behind, it would stay drawn where the row was.
        if (taken.labelItem != nullptr)
            delete taken.labelItem->widget();
        delete taken.labelItem;
        delete taken.fieldItem;
    }
}

}  // namespace rastor

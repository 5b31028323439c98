#include "control/app/DialogLayout.h"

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
            l->setParent(nullptr);
            items->addLayout(l);
            continue;
        }
        delete item;
    }
    delete outer;
    auto* row = new QHBoxLayout(root);
    row->addWidget(left);
    if (column != nullptr)
        *column = left;
    return row;
}

}  // namespace rastor

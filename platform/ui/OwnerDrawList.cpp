/*
 * Makes a QListWidget show rows drawn by a caller's painter, each identified by a number stored
 * under Qt::UserRole. SetPainter installs a delegate that takes over the drawing and fixes the row
 * height; the painter gets the row number and can look up its data with GetItemData.
 */
#include "platform/ui/OwnerDrawList.h"

#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <memory>

#include "platform/gfx/QtDC.h"

namespace ui {
namespace {

class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(OwnerDrawListBox::Painter painter, int height, QObject* parent)
        : QStyledItemDelegate(parent), painter_(std::move(painter)), height_(height) {}
    // The base class's paint is not called, so the painter must draw the row's content and show
    // the selection itself.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!painter_ || index.row() < 0) return;
        // The view uses one QPainter for many rows; restoring it keeps pens, fonts or clipping
        // from leaking into the next.
        p->save();
        platform::gfx::QtDC dc(*p);
        const QRect& r = option.rect;
        painter_(dc, index.row(), platform::gfx::RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()},
                 (option.state & QStyle::State_Selected) != 0);
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(height_);
        return s;
    }

private:
    OwnerDrawListBox::Painter painter_;
    int height_;
};

QListWidget* List(QWidget* w) { return qobject_cast<QListWidget*>(w); }

}  // namespace

void OwnerDrawListBox::SetPainter(Painter painter, int rowHeight)
{
    if (QListWidget* l = List(w_)) {
        // setItemDelegate takes no ownership; the list, as parent, frees the delegate.
        l->setItemDelegate(new RowDelegate(std::move(painter), rowHeight, l));
        // Holds because the delegate gives every row the same height, and spares the view
        // measuring each one.
        l->setUniformItemSizes(true);
    }
}

int OwnerDrawListBox::DefaultRowHeight() const
{
    QListWidget* l = List(w_);
    return l ? l->fontMetrics().height() + 2 : 16;
}

int OwnerDrawListBox::AddItem(std::intptr_t data)
{
    QListWidget* l = List(w_);
    if (!l) return -1;
    // Constructing the item with the list as parent appends it, so its row is count - 1.
    auto* item = new QListWidgetItem(l);
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(data));
    return l->count() - 1;
}

std::intptr_t OwnerDrawListBox::GetItemData(int row) const
{
    QListWidget* l = List(w_);
    QListWidgetItem* item = l ? l->item(row) : nullptr;
    // A stored -1 cannot be told from a missing row.
    return item ? static_cast<std::intptr_t>(item->data(Qt::UserRole).toLongLong()) : -1;
}

int OwnerDrawListBox::GetCurSel() const
{
    QListWidget* l = List(w_);
    if (!l) return -1;
    // Reads the selection, not the current row, which can remain after the selection is cleared.
    const auto selected = l->selectedItems();
    return selected.isEmpty() ? -1 : l->row(selected.front());
}

int OwnerDrawListBox::SelectItemData(std::intptr_t data)
{
    QListWidget* l = List(w_);
    if (!l) return -1;
    // Clearing before the search is what leaves nothing selected when no row matches. With
    // duplicate data the first row wins.
    l->clearSelection();
    for (int i = 0; i < l->count(); ++i)
        if (GetItemData(i) == data) {
            l->setCurrentRow(i);
            l->item(i)->setSelected(true);
            return i;
        }
    return -1;
}

}  // namespace ui

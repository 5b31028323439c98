/*
 * Lets a caller's painter draw combo box items, in the drop-down list through the delegate and in
 * the closed box through the combo class. Both let Qt paint first, then hand the row and an inset
 * rectangle to PaintItem. Given the same shared pointer, both follow a change to the function it
 * holds.
 */
#pragma once
// Owner-drawn combo boxes: items (and the closed box) drawn by a caller's painter through a
// device context (not a public header).
#include <QComboBox>
#include <QPainter>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

#include "platform/gfx/QtDC.h"

namespace ui::detail {

using ItemPainter =
    std::function<void(platform::gfx::DeviceContext&, int, const platform::gfx::RECT&)>;

inline void PaintItem(const ItemPainter& painter, QPainter& p, int index, const QRect& r) {
    if (!painter || index < 0) return;
    platform::gfx::QtDC dc(p);
    // Right and bottom are exclusive: left 2 and width 10 give 12, where QRect::right() would give
    // 11.
    painter(dc, index, platform::gfx::RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
}

class OwnerDrawDelegate : public QStyledItemDelegate {
public:
    OwnerDrawDelegate(std::shared_ptr<ItemPainter> painter, QObject* parent)
        : QStyledItemDelegate(parent), painter_(std::move(painter)) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(p, option, index);
        if (painter_) PaintItem(*painter_, *p, index.row(), option.rect.adjusted(2, 1, -2, -1));
    }

private:
    std::shared_ptr<ItemPainter> painter_;
};

class OwnerDrawCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::shared_ptr<ItemPainter> painter;

protected:
    void paintEvent(QPaintEvent* e) override {
        QComboBox::paintEvent(e);
        if (!painter || currentIndex() < 0) return;
        QPainter p(this);
        // A closed box of 100 by 24 gives the painter the area from (4, 3) to (78, 21).
        QRect r = rect().adjusted(4, 3, -22, -3);
        PaintItem(*painter, p, currentIndex(), r);
    }
};

}  // namespace ui::detail

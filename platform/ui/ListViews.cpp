/*
 * Presents a row-and-column list on the top-level items of a QTreeWidget, and styled paragraphs on
 * a QTextEdit. Each list method first casts the handle to the tree; a null handle or another kind
 * of widget makes setters do nothing and getters return empty, 0 or -1. Rows are addressed by
 * position, so an insertion shifts the numbers of the rows below it. Colours enter and leave as
 * numbers with red in the low byte, converted by Colour and Ref.
 */
#include "platform/ui/ListViews.h"

#include <QFontMetrics>
#include <QVariant>
#include <algorithm>
#include <QHeaderView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>

#include "platform/ui/Internal.h"

namespace ui {
using detail::Q;
using detail::S;

namespace {
QTreeWidget* Tree(QWidget* w) { return qobject_cast<QTreeWidget*>(w); }
// The top byte is ignored: 0x000080FF gives red 255, green 128, blue 0.
QColor Colour(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
// Inverse of Colour; the alpha of the QColor is dropped.
std::uint32_t Ref(const QColor& c)
{
    return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
           (static_cast<std::uint32_t>(c.blue()) << 16);
}
}  // namespace

int ListView::AddColumn(const std::string& title, int width)
{
    QTreeWidget* t = Tree(w_);
    if (!t) return -1;
    // The tree starts with one unnamed column; the count of named ones is kept aside.
    const int n = t->property("zephanColumns").toInt() + 1;
    // An unset property reads as 0, so the first call gets n = 1 and names the column the tree
    // already has; the second gets n = 2 and adds column 1.
    t->setProperty("zephanColumns", n);
    t->setColumnCount(n);
    t->headerItem()->setText(n - 1, Q(title));
    t->headerItem()->setTextAlignment(n - 1, Qt::AlignLeft | Qt::AlignVCenter);
    // A zero or negative width becomes the title's width in the tree's font plus 15 pixels.
    t->setColumnWidth(n - 1, width > 0 ? width : QFontMetrics(t->font()).horizontalAdvance(Q(title)) + 15);
    return n - 1;
}

int ListView::GetColumnCount() const
{
    QTreeWidget* t = Tree(w_);
    return t ? t->property("zephanColumns").toInt() : 0;
}

int ListView::InsertItem(int index, const std::string& text, bool selected)
{
    QTreeWidget* t = Tree(w_);
    if (!t) return -1;
    // With 3 rows, an index of 10 becomes 3 (append) and -1 becomes 0. The clamped value is
    // returned, so callers should use it for later calls.
    index = std::clamp(index, 0, t->topLevelItemCount());
    auto* item = new QTreeWidgetItem();
    item->setText(0, Q(text));
    t->insertTopLevelItem(index, item);
    // Has an effect only once the item belongs to the tree, so it must follow the insertion.
    if (selected) item->setSelected(true);
    return index;
}

void ListView::SetItemText(int row, int column, const std::string& text)
{
    QTreeWidget* t = Tree(w_);
    if (!t) return;
    // A row outside the list yields a null item and the call is ignored.
    if (QTreeWidgetItem* item = t->topLevelItem(row)) item->setText(column, Q(text));
}

std::string ListView::GetItemText(int row, int column) const
{
    QTreeWidget* t = Tree(w_);
    QTreeWidgetItem* item = t ? t->topLevelItem(row) : nullptr;
    return item ? S(item->text(column)) : std::string();
}

void ListView::DeleteAllItems()
{
    if (QTreeWidget* t = Tree(w_)) {
        // Keeps handlers set by OnCurrentChanged from running while the rows vanish. Clearing
        // removes the rows but leaves the columns and their titles.
        const QSignalBlocker quiet(t);
        t->clear();
    }
}

int ListView::GetItemCount() const
{
    QTreeWidget* t = Tree(w_);
    return t ? t->topLevelItemCount() : 0;
}

int ListView::GetCurrentRow() const
{
    QTreeWidget* t = Tree(w_);
    QTreeWidgetItem* item = t ? t->currentItem() : nullptr;
    // The current item is not the same as the selected one: a row inserted as selected is not
    // thereby current.
    return item ? t->indexOfTopLevelItem(item) : -1;
}

void ListView::SetCurrentRow(int row)
{
    QTreeWidget* t = Tree(w_);
    if (!t) return;
    // A change made by the program must not reach the OnCurrentChanged handlers, which could
    // otherwise call back into this method.
    const QSignalBlocker quiet(t);
    t->clearSelection();
    QTreeWidgetItem* item = t->topLevelItem(row);
    // A row outside the list gives a null item: no row is then current or selected.
    t->setCurrentItem(item);
    if (item) item->setSelected(true);
}

void ListView::SetGridLines(bool on)
{
    if (QTreeWidget* t = Tree(w_))
        t->setStyleSheet(on ? "QTreeView::item { border: 1px solid #c0c0c0; }" : "");
}

void ListView::SetCellColours(int row, int column, std::uint32_t back, std::uint32_t text)
{
    QTreeWidget* t = Tree(w_);
    QTreeWidgetItem* item = t ? t->topLevelItem(row) : nullptr;
    if (!item) return;
    item->setBackground(column, Colour(back));
    item->setForeground(column, Colour(text));
}

std::uint32_t ListView::GetCellBackground(int row, int column) const
{
    QTreeWidget* t = Tree(w_);
    QTreeWidgetItem* item = t ? t->topLevelItem(row) : nullptr;
    // A cell that was never coloured has a default brush, whose colour is black, so it reads as 0
    // just like a missing row.
    return item ? Ref(item->background(column).color()) : 0;
}

std::uint32_t ListView::GetCellTextColour(int row, int column) const
{
    QTreeWidget* t = Tree(w_);
    QTreeWidgetItem* item = t ? t->topLevelItem(row) : nullptr;
    return item ? Ref(item->foreground(column).color()) : 0;
}

void ListView::OnCurrentChanged(std::function<void(int)> handler)
{
    QTreeWidget* t = Tree(w_);
    if (!t) return;
    // The tree is also the connection's context, so the lambda goes with it and the captured
    // pointer stays valid. Each call adds a handler beside earlier ones.
    QObject::connect(t, &QTreeWidget::currentItemChanged, t,
                     [t, h = std::move(handler)](QTreeWidgetItem* now, QTreeWidgetItem*) {
                         h(now ? t->indexOfTopLevelItem(now) : -1);
                     });
}

void RichTextView::SetParagraphs(const std::vector<TextParagraph>& paragraphs)
{
    auto* e = qobject_cast<QTextEdit*>(w_);
    if (!e) return;
    e->clear();
    QTextCursor c(e->document());
    bool first = true;
    for (const auto& p : paragraphs) {
        QTextBlockFormat block;
        block.setAlignment(p.centred ? Qt::AlignHCenter : Qt::AlignLeft);
        // Stops are measured in pixels: 720 twips / 15 = 48 pixels.
        QList<QTextOption::Tab> tabs;
        // 1440 twips an inch, 96 pixels an inch.
        for (int twips : p.tabStopsTwips) tabs.append(QTextOption::Tab(twips / 15.0, QTextOption::LeftTab));
        block.setTabPositions(tabs);
        // An emptied document still holds one block. The first paragraph reformats it and later
        // ones insert their own, so no blank line appears at the top.
        if (first) c.setBlockFormat(block);
        else c.insertBlock(block);
        first = false;
        for (const auto& run : p.runs) {
            // A fresh format for each run keeps bold, underline and colour from carrying over.
            QTextCharFormat f;
            f.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
            f.setFontUnderline(run.underline);
            f.setForeground(Colour(run.colour));
            c.insertText(Q(run.text), f);
        }
    }
    // Brings the view back to the top of the text.
    e->moveCursor(QTextCursor::Start);
}

std::string RichTextView::GetText() const
{
    auto* e = qobject_cast<QTextEdit*>(w_);
    return e ? S(e->toPlainText()) : std::string();
}

}  // namespace ui

#pragma once
// Windows whose form is only part of what they show: the form's controls go into a column on
// the left, the rest of the window (a drawing surface) beside it.
class QFormLayout;
class QHBoxLayout;
class QWidget;

namespace rastor {

// Moves everything the form laid out in `root` into a column widget and gives `root` a row
// holding that column; the caller adds what goes on the right. Null when `root` has no layout.
QHBoxLayout* MoveFormIntoLeftColumn(QWidget* root, QWidget** column = nullptr);

// The form rows below `root` that hold `w`; null when none does.
QFormLayout* FormRowsHolding(QWidget* root, QWidget* w);
// Takes the row of `w` out of its form rows, leaving the widget to the caller; the row's label
// is deleted.
void TakeFormRow(QWidget* root, QWidget* w);

}  // namespace rastor

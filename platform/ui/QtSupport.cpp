// Qt helpers: control ids, icon drawings, key mapping.
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <sstream>

#include "platform/ui/Internal.h"

namespace ui::detail {

// The property is what CtrlId reads back; the object name, such as id:1045, makes the widget
// findable by name. An id of 0 reads the same as none.
void SetCtrlId(QWidget* w, unsigned id) {
    if (!w) return;
    w->setProperty("ctrlId", id);
    w->setObjectName(QStringLiteral("id:%1").arg(id));
}

unsigned CtrlId(const QWidget* w) {
    if (!w) return 0;
    QVariant v = w->property("ctrlId");
    return v.isValid() ? v.toUInt() : 0;
}

namespace {
// An unreadable colour becomes black, so the shape is still drawn.
QColor ParseColour(const std::string& s) {
    QColor c(QString::fromStdString(s));
    return c.isValid() ? c : QColor(Qt::black);
}
}  // namespace

// Runs a drawing written as commands separated by semicolons on a grid of 16 x 16 units. Pen,
// brush and font carry over from one command to the next; save and restore keep them from the
// caller's painter. Unknown commands and shapes with missing numbers are skipped.
void PaintDrawing(QPainter& p, const std::string& drawing, const QRect& rect) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(rect.topLeft());
    const double sx = rect.width() / 16.0, sy = rect.height() / 16.0;
    p.scale(sx, sy);
    QPen pen(Qt::black, 1.0);
    // The pen scales with the drawing: a width of 1 is 2 pixels in a 32-pixel icon.
    pen.setCosmetic(false);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    std::string cmd;
    std::stringstream all(drawing);
    while (std::getline(all, cmd, ';')) {
        std::istringstream in(cmd);
        std::string op;
        // Skips empty pieces, such as the one between two semicolons.
        if (!(in >> op)) continue;
        if (op == "pen") {
            std::string c;
            double w = 1.0;
            in >> c;
            // A failed read can leave 0 in w, so the default is set again.
            if (!(in >> w)) w = 1.0;
            pen.setColor(ParseColour(c));
            pen.setWidthF(w);
            p.setPen(pen);
        } else if (op == "fill") {
            std::string c;
            in >> c;
            p.setBrush(ParseColour(c));
        } else if (op == "nofill") {
            p.setBrush(Qt::NoBrush);
        } else if (op == "line") {
            double a, b, c, d;
            if (in >> a >> b >> c >> d) p.drawLine(QPointF(a, b), QPointF(c, d));
        } else if (op == "rect") {
            double x, y, w, h;
            if (in >> x >> y >> w >> h) p.drawRect(QRectF(x, y, w, h));
        } else if (op == "ellipse") {
            double cx, cy, rx, ry;
            if (in >> cx >> cy >> rx >> ry) p.drawEllipse(QPointF(cx, cy), rx, ry);
        } else if (op == "arc") {
            double cx, cy, r, a0, span;
            // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: 90
            // becomes 1440.
            if (in >> cx >> cy >> r >> a0 >> span)
                p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), static_cast<int>(a0 * 16),
                          static_cast<int>(span * 16));
        } else if (op == "poly") {
            QPolygonF poly;
            double x, y;
            while (in >> x >> y) poly << QPointF(x, y);
            // drawPolygon joins the last point to the first. A leftover single coordinate has
            // already been dropped by the loop.
            if (poly.size() >= 2) p.drawPolygon(poly);
        } else if (op == "text") {
            std::string rest;
            std::getline(in, rest);
            // The text is everything after the command word, inner spaces included, without the
            // leading ones; it cannot contain a semicolon.
            size_t b = rest.find_first_not_of(' ');
            rest = b == std::string::npos ? std::string() : rest.substr(b);
            QFont f = p.font();
            f.setPixelSize(7);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QString::fromStdString(rest));
        }
    }
    p.restore();
}

// Without a registered drawing the icon is a grey box with the first two characters of the
// fallback, "Pr" for "Print"; without a fallback either, it is a null icon.
QIcon MakeIcon(unsigned id, const QString& fallback) {
    std::string drawing = FindIcon(id);
    if (drawing.empty()) {
        if (fallback.isEmpty()) return QIcon();
        drawing = "pen #404040;fill #F0F0F0;rect 0.5 0.5 15 15;text " + fallback.left(2).toStdString();
    }
    QIcon icon;
    // Each size is drawn from the commands, which stays sharper than scaling one pixmap.
    for (int size : {16, 24, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        PaintDrawing(p, drawing, QRect(0, 0, size, size));
        // The painter must let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

namespace {
struct KeyPair { unsigned vk; int qt; };
// Keys whose Qt codes need a lookup; letters, digits, function keys and the special cases are
// settled in VirtualKeyOf before the table is searched.
const KeyPair kKeys[] = {
    {VK_BACK, Qt::Key_Backspace}, {VK_TAB, Qt::Key_Tab}, {VK_RETURN, Qt::Key_Return},
    {VK_ESCAPE, Qt::Key_Escape}, {VK_SPACE, Qt::Key_Space}, {VK_PRIOR, Qt::Key_PageUp},
    {VK_NEXT, Qt::Key_PageDown}, {VK_END, Qt::Key_End}, {VK_HOME, Qt::Key_Home},
    {VK_LEFT, Qt::Key_Left}, {VK_UP, Qt::Key_Up}, {VK_RIGHT, Qt::Key_Right},
    {VK_DOWN, Qt::Key_Down}, {VK_INSERT, Qt::Key_Insert}, {VK_DELETE, Qt::Key_Delete},
    {VK_OEM_PERIOD, Qt::Key_Period}, {VK_SHIFT, Qt::Key_Shift}, {VK_CONTROL, Qt::Key_Control},
};
}  // namespace

unsigned VirtualKeyOf(int qtKey, Qt::KeyboardModifiers mods, bool keypad, unsigned* flags) {
    unsigned f = 0;
    if (mods & Qt::ControlModifier) f |= FCONTROL;
    if (mods & Qt::ShiftModifier) f |= FSHIFT;
    if (mods & Qt::AltModifier) f |= FALT;
    // Filled in before any return, so the caller gets the modifiers even for a key that maps to 0.
    if (flags) *flags = f;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return VK_F1 + static_cast<unsigned>(qtKey - Qt::Key_F1);
    // For these keys Qt's code is the upper-case ASCII value, which is also the virtual key code.
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return static_cast<unsigned>(qtKey);
    if (qtKey == Qt::Key_Enter) return VK_RETURN;
    // Qt reports Shift+Tab as Backtab; the Shift itself is in the flags.
    if (qtKey == Qt::Key_Backtab) return VK_TAB;
    // Must come before the table, which would turn the keypad's point into VK_OEM_PERIOD.
    if (qtKey == Qt::Key_Period && keypad) return VK_DECIMAL;
    for (const auto& k : kKeys)
        if (k.qt == qtKey) return k.vk;
    return 0;
}

// Cuts the shortcut shown after the tab: "Open\tCtrl+O" gives "Open".
QString MenuText(const std::string& text) {
    QString t = QString::fromStdString(text);
    int tab = t.indexOf('\t');
    return tab >= 0 ? t.left(tab) : t;
}

}  // namespace ui::detail

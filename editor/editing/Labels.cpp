// Outils > Etiquettes: a grid of framed labels, each with its own lines of
// text, drawn as ordinary polylines, arcs and texts in one undo step.
#include "editor/editing/EditFrame.h"
#include "editor/editing/LabelDialogs.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/Texte.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <memory>

namespace {

constexpr int kTypeText = 5;

// The lines of a label text: they end at CR LF, CR or LF, and a final line
// end opens no line.
std::vector<std::string> LabelLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
        // A CR LF pair is skipped as one end; taken as two it would add an empty line after each
        // line.
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return lines;
}

// The sheet's lengths in millimetres (centimetre values times 10).
struct SheetMm {
    double width, height, radius, left, bottom, hGutter, vGutter;
    double lineHeight, marginLeft, marginRight, marginTop, marginBottom;

    // Each group of lengths has its own unit, where 1 means centimetres: a width of 5 with
    // sizeUnit 1 gives 50, while the gutters beside it may already be in millimetres. The
    // character size is not among them and is used as entered.
    explicit SheetMm(const CParamEtiquettes& p)
    {
        const double s = p.sizeUnit == 1 ? 10.0 : 1.0;
        const double m = p.marginUnit == 1 ? 10.0 : 1.0;
        const double g = p.gutterUnit == 1 ? 10.0 : 1.0;
        const double t = p.textUnit == 1 ? 10.0 : 1.0;
        width = p.width * s;
        height = p.height * s;
        radius = p.cornerRadius * s;
        left = p.leftMargin * m;
        bottom = p.bottomMargin * m;
        hGutter = p.horizontalGutter * g;
        vGutter = p.verticalGutter * g;
        lineHeight = p.lineHeight * t;
        marginLeft = p.textMarginLeft * t;
        marginRight = p.textMarginRight * t;
        marginTop = p.textMarginTop * t;
        marginBottom = p.textMarginBottom * t;
    }
};

// Draws one label per call of Label, which works out the rectangle and hands it to Frame and Text.
// The document and the parameters are held by reference and must outlive the builder, but the
// millimetre lengths are computed once, so a later change of the parameters would not reach them.
class SheetBuilder {
public:
    SheetBuilder(CCaoDoc& doc, const CParamEtiquettes& p) : m_doc(doc), m_p(p), m_mm(p) {}

    void Label(int row, int column)
    {
        // With a width of 60, a gutter of 5 and a left margin of 10, column 2 starts at 65 * 2 +
        // 10 = 140. Row 0 is the bottom row, since y0 grows with the row.
        const double x0 = (m_mm.width + m_mm.hGutter) * column + m_mm.left;
        const double y0 = (m_mm.height + m_mm.vGutter) * row + m_mm.bottom;
        const double x1 = x0 + m_mm.width, y1 = y0 + m_mm.height;
        if (m_p.frame != 0)
            Frame(x0, y0, x1, y1);
        // Texts are stored row by row: with 3 columns, row 1 and column 2 give index 5. A label
        // whose index lies past the texts gets its frame only.
        const size_t index = static_cast<size_t>(row) * static_cast<size_t>(m_p.columns) + static_cast<size_t>(column);
        if (index < m_p.texts.size() && !m_p.texts[index].empty())
            Text(m_p.texts[index], x0, y0, x1, y1);
    }

private:
    void Append(std::unique_ptr<CEntite> e)
    {
        // The document takes the entity over, and a negative index means it was not added, so
        // there is nothing to keep for undo.
        const int i = m_doc.AddEntity(std::move(e));
        if (i >= 0)
            m_doc.KeepUndoCopy(i);
    }

    void Segment(double xa, double ya, double xb, double yb)
    {
        auto line = std::make_unique<CPolyligne>();
        const double pts[6] = {xa, ya, 0.0, xb, yb, 0.0};
        line->SetPoints(2, pts);
        line->ComputeExtents();
        Append(std::move(line));
    }

    void Arc(double cx, double cy, double r, double from, double to)
    {
        auto arc = std::make_unique<CArcCercle>();
        const double c[3] = {cx, cy, 0.0};
        arc->SetCentre(c);
        arc->SetRadius(r);
        arc->SetFullCircle(0);
        arc->SetAngles(from, to);
        arc->ComputeExtents();
        Append(std::move(arc));
    }

    void Frame(double x0, double y0, double x1, double y1)
    {
        if (m_p.roundedCorners == 0) {
            auto box = std::make_unique<CPolyligne>();
            // Five points for four corners: the last repeats the first to close the box.
            const double pts[15] = {x0, y0, 0, x0, y1, 0, x1, y1, 0, x1, y0, 0, x0, y0, 0};
            box->SetPoints(5, pts);
            box->ComputeExtents();
            Append(std::move(box));
            return;
        }
        // A radius beyond half the smaller side would turn the frame inside
        // out: it is drawn at that half.
        const double r = std::min(m_mm.radius, 0.5 * std::min(m_mm.width, m_mm.height));
        // The sides and corners run clockwise from the left side, each piece starting where the
        // one before stops. The arcs' angles are in degrees, counterclockwise from the x axis, so
        // the top left corner spans 90 to 180.
        Segment(x0, y0 + r, x0, y1 - r);
        Arc(x0 + r, y1 - r, r, 90.0, 180.0);
        Segment(x0 + r, y1, x1 - r, y1);
        Arc(x1 - r, y1 - r, r, 0.0, 90.0);
        Segment(x1, y1 - r, x1, y0 + r);
        Arc(x1 - r, y0 + r, r, 270.0, 360.0);
        Segment(x1 - r, y0, x0 + r, y0);
        Arc(x0 + r, y0 + r, r, 180.0, 270.0);
    }

    // Places the lines one by one from the top down. The vertical alignment fixes y for the first
    // line only; the others follow at lineHeight steps. The text is never empty here, as Label
    // tests it, so there is at least one line.
    void Text(const std::string& text, double x0, double y0, double x1, double y1)
    {
        const std::vector<std::string> lines = LabelLines(text);
        const int n = static_cast<int>(lines.size());
        const double size = m_p.characterSize;
        // Only the gaps between lines count as line heights, and one character size is added for
        // the first line: 3 lines at 8 with size 6 make 22.
        const double block = (n - 1) * m_mm.lineHeight + size;
        double anchor = x0 + m_mm.marginLeft;
        if (m_p.horizontalAlignment == 1)
            anchor = x0 + m_mm.width / 2.0;
        else if (m_p.horizontalAlignment == 2)
            anchor = x1 - m_mm.marginRight;
        double y = y1 - m_mm.marginTop - size;
        // In a label 40 high that block of 22 leaves 9 above and below: the first line sits at y1
        // - 15 and the last at y1 - 31, which is y0 + 9.
        if (m_p.verticalAlignment == 1)
            y = y1 - (m_mm.height - block) / 2.0 - size;
        else if (m_p.verticalAlignment == 2)
            y = y0 + m_mm.marginBottom + (n - 1) * m_mm.lineHeight;
        for (const std::string& line : lines) {
            if (!line.empty()) {
                auto t = std::make_unique<CTexte>();
                // The text is first set at the origin to measure its width, which centring and
                // right alignment need. It is then moved, and its extents are computed again
                // because the first ones belong to the origin.
                t->SetPosition(0.0, 0.0, 0.0);
                t->SetSize(size);
                t->SetStyleFlags(m_p.style);
                const std::string stored = platform::Utf8ToCp1252(line);  // as drawings hold texts
                t->SetText(static_cast<int>(stored.size()), stored.c_str());
                t->SetFontNameUtf8(m_p.font);
                t->ComputeExtents();
                const double w = t->GetExtents()[1] - t->GetExtents()[0];
                double x = anchor;
                if (m_p.horizontalAlignment == 1)
                    x = anchor - w / 2.0;
                else if (m_p.horizontalAlignment == 2)
                    x = anchor - w;
                t->SetPosition(x, y, 0.0);
                t->ComputeExtents();
                Append(std::move(t));
            }
            // Outside the test for empty lines, so that a blank line still leaves its gap.
            y -= m_mm.lineHeight;
        }
    }

    CCaoDoc& m_doc;
    const CParamEtiquettes& m_p;
    SheetMm m_mm;
};

}  // namespace

// Runs the two dialogs in turn, the layout first and then the texts, and draws the sheet when both
// are accepted. Cancelling the first changes nothing. Cancelling the second draws nothing, but the
// new layout and the resized texts stay in m_labels.
void CCaoDoc::OnLabels()
{
    CParamEtiquettes& p = m_labels;
    CDlgEtiquettes layout;
    layout.CopyFrom(p);
    if (layout.DoModal() != ui::IDOK)
        return;
    // Taken before CopyTo overwrites them: the old column count is needed to find the texts in the
    // old grid.
    const int oldRows = p.rows, oldColumns = p.columns;
    layout.CopyTo(p);
    // Labels that keep their row and column keep their text.
    std::vector<std::string> resized(static_cast<size_t>(p.rows) * static_cast<size_t>(p.columns));
    if (!p.texts.empty())
        for (int i = 0; i < std::min(oldRows, p.rows); ++i)
            for (int j = 0; j < std::min(oldColumns, p.columns); ++j)
                resized[static_cast<size_t>(i * p.columns + j)] =
                    std::move(p.texts[static_cast<size_t>(i * oldColumns + j)]);
    p.texts = std::move(resized);

    CDlgEtiquettes2 texts;
    texts.CopyFrom(p);
    texts.texts = &p.texts;
    texts.dialogs = GetDialogs();
    if (texts.DoModal() != ui::IDOK)
        return;
    texts.CopyTo(p);
    BuildLabelSheet();
}

int CCaoDoc::BuildLabelSheet()
{
    // Marks where the new entities start, so that the loop after the drawing restyles those and
    // leaves the rest of the drawing alone.
    const int first = GetEntityCount();
    editing::RunCommandFrame(*this, [&] {
        SheetBuilder builder(*this, m_labels);
        for (int r = 0; r < m_labels.rows; ++r)
            for (int c = 0; c < m_labels.columns; ++c)
                builder.Label(r, c);
        for (int i = first; i < GetEntityCount(); ++i) {
            CEntite* e = GetEntity(i);
            if (e == nullptr)
                continue;
            // Texts take the text defaults with line type 0; frame lines and arcs take the drawing
            // defaults. The display cache is built after these are set.
            if (e->GetType() == kTypeText) {
                e->SetColour(m_textDefaults.colour);
                e->SetLineType(0);
                e->SetThickness(m_textDefaults.thickness);
                e->SetLayer(m_textDefaults.layer);
            } else {
                e->SetColour(m_drawingDefaults.colour);
                e->SetLineType(m_drawingDefaults.lineType);
                e->SetThickness(m_drawingDefaults.thickness);
                e->SetLayer(m_drawingDefaults.layer);
            }
            e->BuildDisplayCache();
            UpdateEntityInViews(i);
        }
        SetInteractionMode(1);
        return 0;
    });
    return 0;
}

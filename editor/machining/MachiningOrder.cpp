/*
 * Maintains the document's machining order, a list of entity indices, and carries it through to
 * the report and the machining file. Both output commands start with ShowMachiningReport, which
 * first brings the order up to date: missing toolpaths are appended, stale ones recomputed, and
 * drawings on linked layers offered for machining. Only then is the list shown and perhaps
 * rearranged, and after that the file is written. The report dialog and the wizards are function
 * objects installed from outside; until they are, the calls that need them return -1. The link
 * table comes from a file named in the settings, and its read errors are remembered so that each
 * is shown once.
 */
#include "editor/machining/MachiningOrder.h"
#include "editor/machining/Machining3D.h"

#include <unistd.h>

#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/machining/MachiningTexts.h"
#include "editor/machining/PcbFileWriter.h"
#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Text.h"
#include "platform/system/Process.h"
#include "platform/ui/HelpWindow.h"

namespace {

constexpr int kMsgLinkFileRead = 156;
constexpr int kMsgAutoMachining = 161;
constexpr const char* kLinkSection = "UsinagePlanCAO";

// The type test is what makes the cast valid. Indices that may name something else go through here
// and are tested for null; RecordOf and FinishingPasses do not test, and need an index already
// known to be a toolpath.
CTrajectoire3D* Toolpath(CCaoDoc& doc, int index)
{
    CEntite* e = doc.GetEntity(index);
    if (e == nullptr || e->GetType() != kEntTrajectoire3D)
        return nullptr;
    return static_cast<CTrajectoire3D*>(e);
}

const MachiningRecord& RecordOf(CCaoDoc& doc, int index)
{
    return *Toolpath(doc, index)->GetMachiningRecord();
}

// Kind 1 is roughing alone, 2 finishing alone and 3 both. Kinds 4 to 12 are the 2D machinings,
// which keep their tool and cutting values in the finishing half of the record.
bool Is3D(int kind) { return kind >= 1 && kind <= 3; }
bool Is2D(int kind) { return kind >= 4 && kind <= 12; }
bool HasRough(int kind) { return kind == 1 || kind == 3; }

// The format must hold exactly one conversion, for a double. Text beyond 127 characters is cut.
std::string Format(const char* format, double value)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

MachiningReportDialog& ReportDialog()
{
    static MachiningReportDialog dialog;
    return dialog;
}

// Each path and file state is reported once, not on every command.
std::set<std::string>& ReportedLinkFiles()
{
    static std::set<std::string> reported;
    return reported;
}

}  // namespace

// ---- Order ----

void AppendToMachiningOrder(CCaoDoc& doc, int index)
{
    doc.GetMachiningOrder().push_back(index);
}

// An index that is not in the order is ignored, and only its first occurrence is removed.
void RemoveFromMachiningOrder(CCaoDoc& doc, int index)
{
    auto& order = doc.GetMachiningOrder();
    auto it = std::find(order.begin(), order.end(), index);
    if (it != order.end())
        order.erase(it);
}

// Keeps the place in the order, which is how a recomputed machining stays where it was. When
// oldIndex is absent, newIndex is not added.
void ReplaceInMachiningOrder(CCaoDoc& doc, int oldIndex, int newIndex)
{
    auto& order = doc.GetMachiningOrder();
    auto it = std::find(order.begin(), order.end(), oldIndex);
    if (it != order.end())
        *it = newIndex;
}

// Hidden toolpaths stay in the order but are not listed; ShowMachiningReport relies on this to
// leave them at their places.
std::vector<int> ReportableMachinings(CCaoDoc& doc)
{
    std::vector<int> list;
    for (std::int32_t index : doc.GetMachiningOrder()) {
        CTrajectoire3D* t = Toolpath(doc, index);
        if (t != nullptr && doc.IsLayerVisible(t->GetLayer()))
            list.push_back(index);
    }
    return list;
}

// Applies the same test as ReportableMachinings, but stops at the first match without building the
// list.
bool HasReportableMachining(CCaoDoc& doc)
{
    for (std::int32_t index : doc.GetMachiningOrder()) {
        CTrajectoire3D* t = Toolpath(doc, index);
        if (t != nullptr && doc.IsLayerVisible(t->GetLayer()))
            return true;
    }
    return false;
}

namespace {

// B must run before A.
bool MustPrecede(const MachiningRecord& a, const MachiningRecord& b)
{
    // The 3D work comes before the 2D work, whatever the tools.
    if (Is2D(a.kind) && Is3D(b.kind))
        return true;
    // A finishing on its own waits for whatever contains a roughing, kind 3 included.
    if (a.kind == 2 && HasRough(b.kind))
        return true;
    // Among roughings the lower tool slot goes first. The comparisons of slots are strict, so two
    // machinings with equal slots never ask to be swapped.
    if (HasRough(a.kind) && HasRough(b.kind) && b.roughingTool.slot < a.roughingTool.slot)
        return true;
    if (a.kind >= 2 && b.kind >= 2 && b.finishingTool.slot < a.finishingTool.slot) {
        if (a.kind == 2 && b.kind == 2)
            return true;
        // For two machinings that rough and finish, the finishing slot decides only when the
        // roughing slots are equal; otherwise it could contradict the rule above and the two would
        // keep changing places.
        if (a.kind == 3 && b.kind == 3 && a.roughingTool.slot == b.roughingTool.slot)
            return true;
        if (Is2D(a.kind) && Is2D(b.kind))
            return true;
    }
    return false;
}

// Pass list 1 holds the finishing passes, and for 2D machinings the main ones. An empty list gives
// null, so callers may take its first pass without another test.
const ToolpathPassList* FinishingPasses(CCaoDoc& doc, int index)
{
    const ToolpathPassList* list = Toolpath(doc, index)->GetPassList(1);
    return list->GetPassCount() > 0 ? list : nullptr;
}

}  // namespace

// Works in two stages on a copy, which replaces the list at the end. The first stage applies
// MustPrecede; the second shortens the travel between 2D machinings that share a tool. Each index
// must be a toolpath's.
void OptimiseMachiningOrder(CCaoDoc& doc, std::vector<int>& list)
{
    std::vector<int> work = list;
    const std::size_t n = work.size();
    // Precedence: a position is examined again after every swap. A swap
    // always moves a strictly "earlier" machining forward, so this ends.
    for (std::size_t p = 0; p + 1 < n; ++p) {
        bool swapped = true;
        std::size_t guard = 0;
        // The guard bounds the swaps at one position, so the loop would end even if the precedence
        // rules formed a cycle.
        while (swapped && guard++ < n * n + 1) {
            swapped = false;
            for (std::size_t q = p + 1; q < n; ++q) {
                // With kinds 9, 2, 1 at the start, the 2D one yields to the finishing (2, 9, 1),
                // the finishing to the roughing (1, 9, 2), and at the next position the 2D one
                // yields again (1, 2, 9).
                if (MustPrecede(RecordOf(doc, work[p]), RecordOf(doc, work[q]))) {
                    std::swap(work[p], work[q]);
                    swapped = true;
                    break;
                }
            }
        }
    }
    // Nearest start among the 2D machinings of one tool.
    double ref[2] = {0.0, doc.GetStockY()};
    // The reference point starts at x 0 and y at the stock's Y size, then follows the end of the
    // machining placed last. From (0, 100), a start at (10, 100) is taken before one at (50, 100).
    for (std::size_t p = 0; p + 1 < n; ++p) {
        const MachiningRecord& a = RecordOf(doc, work[p]);
        const ToolpathPassList* first = Is2D(a.kind) ? FinishingPasses(doc, work[p]) : nullptr;
        // A 3D machining, or one without passes, keeps its place and does not move the reference
        // point.
        if (first == nullptr)
            continue;
        auto distance = [&](const ToolpathPassList* l) {
            const double* pt = l->passes.front().points.data();
            // Points are stored as x, y, z in a row, so fewer than three numbers make no point. An
            // infinite distance keeps such a pass from being preferred to a real one.
            if (l->passes.front().points.size() < 3)
                return std::numeric_limits<double>::infinity();
            return std::hypot(pt[0] - ref[0], pt[1] - ref[1]);
        };
        double best = distance(first);
        std::size_t bestAt = p;
        for (std::size_t q = p + 1; q < n; ++q) {
            const MachiningRecord& b = RecordOf(doc, work[q]);
            // The first stage has put the 2D machinings of one tool side by side, so the search
            // ends at the first other slot. Going on past it would mix the tools again.
            if (b.finishingTool.slot != a.finishingTool.slot)
                break;
            const ToolpathPassList* l = FinishingPasses(doc, work[q]);
            if (l == nullptr)
                continue;
            const double d = distance(l);
            // A strict comparison leaves machinings at equal distance in their present order.
            if (d < best) {
                best = d;
                bestAt = q;
            }
        }
        std::swap(work[p], work[bestAt]);
        CTrajectoire3D* t = Toolpath(doc, work[p]);
        const ToolpathPassList* last = t->GetPassList(1);
        // When the record asks for roughing and finishing and list 2 has passes, the machining
        // ends there, so the next distance is measured from that list's end.
        if (t->GetMachiningRecord()->roughAndFinish != 0 && t->GetPassList(2)->GetPassCount() > 0)
            last = t->GetPassList(2);
        if (last->GetPassCount() > 0) {
            const auto& pts = last->passes.back().points;
            if (pts.size() >= 3) {
                // The last triple's x and y: with nine numbers these are at 6 and 7, and the z at
                // 8 plays no part.
                ref[0] = pts[pts.size() - 3];
                ref[1] = pts[pts.size() - 2];
            }
        }
    }
    list = std::move(work);
}

// ---- Report ----

std::string EstimatedTimeText(double t)
{
    // Each unit is cut down to a whole number and the larger ones taken off. For 3725.4 s: h = 1,
    // m = 62 - 60 = 2 and s = 3725 - 3720 = 5, which prints "1h 2mn 5s".
    const int h = static_cast<int>(t / 3600.0);
    const int m = static_cast<int>(t / 60.0) - 60 * h;
    const int s = static_cast<int>(t) - 60 * static_cast<int>(t / 60.0);
    char buffer[80];
    if (h >= 1)
        std::snprintf(buffer, sizeof buffer, "\tTemps estimé :\t%dh %dmn %ds\n", h, m, s);
    else if (m >= 1)
        std::snprintf(buffer, sizeof buffer, "\tTemps estimé :\t%dmn %ds\n", m, s);
    else if (s >= 1)
        std::snprintf(buffer, sizeof buffer, "\tTemps estimé :\t%ds\n", s);
    else
        std::snprintf(buffer, sizeof buffer, "\tTemps estimé :\t?\n");
    return buffer;
}

// Produces the text already laid out, with tabs and line ends in place, and a style beside each
// piece. JoinReport only glues the pieces together, while ReportToRtf turns the styles into
// colours and tab stops. A negative index, or one that is no toolpath, gives the material line
// alone.
std::vector<ReportLine> BuildMachiningReport(CCaoDoc& doc, int index)
{
    std::vector<ReportLine> out;
    auto add = [&](std::string text, ReportStyle style) { out.push_back({std::move(text), style}); };
    auto empty = [&] { add("\n", ReportStyle::None); };
    CTrajectoire3D* t = index >= 0 ? Toolpath(doc, index) : nullptr;
    if (t == nullptr) {
        add("Materiau :\t" + doc.GetMaterialName() + "\n", ReportStyle::Label);
        empty();
        return out;
    }
    const MachiningRecord& r = *t->GetMachiningRecord();
    const int k = r.kind;
    // The name comes from the toolpath's own record, which may differ from the document's present
    // material used above.
    add("Materiau :\t" + platform::StoredText(r.materialName) + "\n", ReportStyle::Label);
    empty();
    add(MachiningKindLabel(k) + "\n\n", ReportStyle::Title);
    if (HasRough(k))
        add("Outil d'ébauche :\t" + platform::StoredText(r.roughingTool.name) + "\n", ReportStyle::Label);
    if (k == 2 || k == 3)
        add("Outil de finition :\t" + platform::StoredText(r.finishingTool.name) + "\n", ReportStyle::Label);
    if (k >= 4)
        add("Outil :\t" + platform::StoredText(r.finishingTool.name) + "\n", ReportStyle::Label);
    empty();
    const auto sub = ReportStyle::SubLabel;
    if (HasRough(k)) {
        if (r.roughingManual != 0) {
            add("Stratégie d'ébauche :\tParamétrage Manuel\n", ReportStyle::Label);
            empty();
            add(r.roughingMethod == 0 ? "\tMéthode d'Ebauche :\tZ constant\n"
                                      : "\tMéthode d'Ebauche :\tEn plongée\n", sub);
            if (r.roughingMethod == 0)
                add(r.roughingContourFinish != 0 ? "\tFinition des contours :\tOui\n"
                                                 : "\tFinition des contours :\tNon\n", sub);
            // A direction outside 0 to 2 adds no line.
            if (r.roughingSweepDirection == 0)
                add("\tBalayage :\tSuivant X\n", sub);
            else if (r.roughingSweepDirection == 1)
                add("\tBalayage :\tSuivant Y\n", sub);
            else if (r.roughingSweepDirection == 2)
                add(Format("\tBalayage :\tAngle de %.2f degrés\n", r.roughingSweepAngle), sub);
            add(Format("\tIncrément de Balayage :\t%.2f %% du diamètre outil\n", r.roughingStepOver), sub);
            add(Format("\tTolérance / Surface :\t%.3f mm\n", r.roughingTolerance), sub);
            add(Format("\tSurépaisseur :\t%.2f mm\n", r.roughingStock), sub);
            empty();
        } else {
            add("Stratégie d'ébauche :\tParamétrage Automatique\n", ReportStyle::Label);
            empty();
        }
    }
    if (k == 2 || k == 3) {
        if (r.finishingManual != 0) {
            add("Stratégie de finition :\tParamétrage Manuel\n", ReportStyle::Label);
            empty();
            switch (r.finishingMethod) {
            case 0: add("\tMéthode d'usinage :\tBalayage Suivant X\n", sub); break;
            case 1: add("\tMéthode d'usinage :\tBalayage Suivant Y\n", sub); break;
            case 2: add(Format("\tMéthode d'usinage :\tAngle de %.2f degrés\n", r.finishingSweepAngle), sub); break;
            case 3: add("\tMéthode d'usinage :\tConcentrique\n", sub); break;
            default: break;
            }
            if (r.variableStep == 1)
                add("\t\tPas d'usinage variable\n", ReportStyle::TabsOnly);
            if (r.crossRecut == 1) {
                add("\t\tReprise croisée\n", ReportStyle::TabsOnly);
                switch (r.recutDirection) {
                case 0: add("\tDirection de reprise :\tAutomatique\n", sub); break;
                case 1: add("\tDirection de reprise :\tBalayage Suivant X\n", sub); break;
                case 2: add("\tDirection de reprise :\tBalayage Suivant Y\n", sub); break;
                case 3: add(Format("\tDirection de reprise :\tAngle de %.2f degrés\n", r.recutAngle), sub); break;
                default: break;
                }
            }
            add(Format("\tHauteur de crête maxi :\t%.3f mm\n", r.scallopHeight), sub);
            add(Format("\tTolérance / Surface :\t%.3f mm\n", r.finishingTolerance), sub);
            add(Format("\tSurépaisseur :\t%.2f mm\n", r.finishingStock), sub);
            empty();
        } else {
            add("Stratégie de finition :\tParamétrage Automatique\n", ReportStyle::Label);
            static const char* const kQuality[3] = {"\t(Résultat Fin)\n", "\t(Résultat Moyen)\n",
                                                    "\t(Résultat Rapide)\n"};
            // The test keeps a quality outside the table from being used as an index; the line is
            // then left out.
            if (r.finishingQuality >= 0 && r.finishingQuality <= 2)
                add(kQuality[r.finishingQuality], ReportStyle::TabsOnly);
            empty();
        }
    }
    if (k >= 4) {
        add("Stratégie d'usinage\n", ReportStyle::Label);
        empty();
        // The 2D contour kinds get a second tab, which lines the depth up with their longer
        // labels.
        add(Format(k <= 6 ? "\tProfondeur :\t%.3f mm\n" : "\tProfondeur :\t\t%.3f mm\n", r.depth), sub);
        if (k == 5)
            add(Format("\tCycle débourage :\t%.3f mm\n", r.finishingCutting.peckStep), sub);
        if (k == 6) {
            // This one entry spans three lines. ReportLabelSpan stops at the first colon, so only
            // the cycle's name is coloured as a label.
            char buffer[160];
            std::snprintf(buffer, sizeof buffer,
                          "\tCycle brise copeaux :\n\tDescente:\t%.3f mm\n\tRemontée:\t%.3f mm\n",
                          r.finishingCutting.chipBreakDescent, r.finishingCutting.chipBreakRetract);
            add(buffer, sub);
        }
        // Closing and welding concern chained contours, so the drilling kinds 4 to 6 do not show
        // them.
        if (k >= 7) {
            add(std::string("\tFermeture automatique contours :\t") + (r.autoClose ? "OUI" : "NON") + "\n", sub);
            add(r.autoWeld ? Format("\tSoudure automatique des contours :\t%.3f mm\n", r.weldDistance)
                           : std::string("\tSoudure automatique des contours :\tinactive\n"), sub);
            if (k <= 8) {
                add(r.climbDirection ? "\tUsinage en sens normal\t\n" : "\tUsinage en sens inverse\t\n", sub);
            } else {
                add(r.climbDirection ? "Usinage en avalant   \n" : "Usinage en opposition\n", ReportStyle::Emphasis);
                if (r.roughAndFinish != 0) {
                    add(r.roughingClimb ? "avec ébauche en avalant   \n" : "avec ébauche en opposition\n",
                        ReportStyle::Emphasis);
                    add(std::string("\tFinition en une seule passe :\t\t") + (r.singlePassFinish ? "OUI" : "NON") + "\n", sub);
                    add(Format("\tEpaisseur de finition :\t\t\t%.3f mm\n", r.finishingStock), sub);
                    const double fr = r.roughingCutting.feed;
                    const double ff = r.finishingCutting.feed;
                    // With roughing and finishing in one 2D machining, the roughing slot holds the
                    // finishing feed and the other way round. The ratio is thus finishing over
                    // roughing: 10 and 20 give 0.500. A zero on either side gives 1, which also
                    // avoids the division by zero.
                    add(Format("\tCoefficient de vitesse en finition :\t%.3f\n",
                               fr == 0.0 || ff == 0.0 ? 1.0 : fr / ff), sub);
                }
                // Pockets keep their overlap in the field that holds the step-over for 3D
                // roughing.
                if (k >= 11)
                    add(Format("\tRecouvrement cycle de poche :\t%.3f \n", r.roughingStepOver), sub);
            }
        }
        empty();
    }
    if (Is3D(k) && r.complementaryShown != 0 && (r.zoneActive == 1 || r.avoidRestrictionSurfaces == 1)) {
        add("Paramètres complémentaires\n", ReportStyle::Label);
        empty();
        if (r.zoneActive == 1)
            add(r.zoneToolInside ? "\tActiver la zone à usiner :\tOutil intérieur\n"
                                 : "\tActiver la zone à usiner :\tCentre outil\n", sub);
        if (r.avoidRestrictionSurfaces == 1)
            add("\tEviter les surfaces de restriction\n", sub);
        empty();
    }
    if (HasRough(k)) {
        add("Paramètres d'usinage d'Ebauche\n", ReportStyle::Label);
        empty();
        add(Format("\tVitesse de broche :\t%.2f T/mn\n", r.roughingCutting.spindleSpeed), sub);
        add(Format("\tVitesse d'avance :\t%.2f mm/s\n", r.roughingCutting.feed), sub);
        add(Format("\tVitesse de plongée :\t%.2f mm/s\n", r.roughingCutting.plungeFeed), sub);
        add(Format("\tProfondeur de passe :\t%.2f mm maxi\n", r.roughingCutting.maxDepthPerPass), sub);
        add(EstimatedTimeText(r.roughingTime), sub);
        empty();
    }
    // Kinds 4 and up pass here too, since their values are in the finishing half; this section is
    // their only one for cutting values.
    if (k >= 2) {
        add("Paramètres d'usinage de Finition\n", ReportStyle::Label);
        empty();
        add(Format("\tVitesse de broche :\t%.2f T/mn\n", r.finishingCutting.spindleSpeed), sub);
        // The same exchange of feed slots as in the coefficient above: a 2D machining with a
        // roughing finds its finishing feed in the roughing values.
        const double feed = k >= 9 && r.roughAndFinish != 0 ? r.roughingCutting.feed : r.finishingCutting.feed;
        add(Format("\tVitesse d'avance :\t%.2f mm/s\n", feed), sub);
        add(Format("\tVitesse de plongée :\t%.2f mm/s\n", r.finishingCutting.plungeFeed), sub);
        // Only the 3D kinds get a time here; a 2D report ends with the plunge feed.
        if (Is3D(k)) {
            add(EstimatedTimeText(r.finishingTime), sub);
            empty();
        }
    }
    return out;
}

std::string JoinReport(const std::vector<ReportLine>& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += l.text;
    return text;
}

namespace {

void AppendRtfText(std::string& out, const std::string& text)
{
    // UTF-8 to RTF: ASCII as is (escaping the control characters), the
    // rest as \uN? code points.
    for (std::size_t i = 0; i < text.size();) {
        // Read as unsigned, since a plain char may be negative and would fail the range tests for
        // accented letters.
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned cp = c;
        int len = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            len = 3;
        }
        i += len;
        // These three characters are RTF syntax and would open groups or control words if written
        // bare.
        if (cp == '\\' || cp == '{' || cp == '}') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\tab ";
        } else if (cp == '\n') {
            out += "\\par\n";
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else {
            // RTF takes the number as a signed 16-bit value, so code points above 0x7FFF are
            // written negative: 0xFFFD becomes -3. The question mark is what a reader without
            // Unicode shows instead.
            out += "\\u" + std::to_string(static_cast<int>(cp > 0x7FFF ? static_cast<int>(cp) - 0x10000 : static_cast<int>(cp))) + "?";
        }
    }
}

}  // namespace

// Gives the half-open range of the text to colour. For a tab, "Balayage :", a tab and a value,
// start is 1 and end is 11, so the colon is coloured and the value is not.
void ReportLabelSpan(const ReportLine& line, std::size_t& start, std::size_t& end)
{
    const std::string& text = line.text;
    // The label: up to its first colon, or the whole line without its line
    // ends; a leading tab is not part of it.
    end = text.find(':');
    const std::size_t lineEnd = std::min(text.find('\n'), text.size());
    // A colon after the first line end belongs to a later line and does not count; the label is
    // then the whole first line.
    end = end == std::string::npos || end > lineEnd ? lineEnd : end + 1;
    start = !text.empty() && text[0] == '\t' ? 1 : 0;
    // Both ends at zero mean no label, and the text is then written in one piece without colour.
    if (line.style == ReportStyle::TabsOnly || line.style == ReportStyle::None)
        end = start = 0;
}

std::string ReportToRtf(const std::vector<ReportLine>& lines)
{
    // Colours: 1 red (title), 2 blue (labels), 3 green (2D directions).
    std::string out =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green150\\blue0;}\n";
    for (const auto& line : lines) {
        const std::string& text = line.text;
        std::size_t labelStart = 0, labelEnd = 0;
        ReportLabelSpan(line, labelStart, labelEnd);
        switch (line.style) {
        // Each piece begins with \pard, which drops the alignment and tab stops left by the one
        // before.
        case ReportStyle::Title: out += "\\pard\\qc "; break;
        case ReportStyle::Label: out += "\\pard\\tx1900 "; break;
        case ReportStyle::SubLabel: out += "\\pard\\tx100\\tx2100 "; break;
        case ReportStyle::Emphasis: out += "\\pard\\qc "; break;
        case ReportStyle::TabsOnly: out += "\\pard\\tx100\\tx2100 "; break;
        case ReportStyle::None: out += "\\pard "; break;
        }
        const char* open = "";
        switch (line.style) {
        case ReportStyle::Title: open = "{\\b\\ul\\cf1 "; break;
        case ReportStyle::Label: open = "{\\b\\cf2 "; break;
        case ReportStyle::SubLabel: open = "{\\cf2 "; break;
        case ReportStyle::Emphasis: open = "{\\cf3 "; break;
        default: break;
        }
        // The text goes out in three parts, before, inside and after the label. The cuts fall next
        // to a tab, a colon or a line end, all single bytes, so no accented letter is split
        // between two calls.
        AppendRtfText(out, text.substr(0, labelStart));
        if (labelEnd > labelStart) {
            // The label sits in a group of its own, so its bold, underline and colour end at the
            // closing brace.
            out += open;
            AppendRtfText(out, text.substr(labelStart, labelEnd - labelStart));
            out += "}";
        }
        AppendRtfText(out, text.substr(std::max(labelStart, labelEnd)));
    }
    out += "}\n";
    return out;
}

void SetMachiningReportDialog(MachiningReportDialog dialog)
{
    ReportDialog() = std::move(dialog);
}

// Returns 0 when the dialog was accepted, even without a change, and -1 when there is nothing to
// list, no dialog, a refusal or an answer that does not fit. In those cases the order is not
// rearranged, though the update on the first line has already taken place.
int ShowMachiningReport(CCaoDoc& doc)
{
    // This may add or replace toolpaths, so it has to come before the list is taken.
    AutoMachineLinkedLayers(doc);
    const std::vector<int> shown = ReportableMachinings(doc);
    if (shown.empty() || !ReportDialog())
        return -1;
    std::vector<int> list = shown;
    if (!ReportDialog()(doc, list))
        return -1;
    // Only a permutation of the listed entries can come back.
    std::vector<int> a = shown, b = list;
    // Sorted copies are compared, because a lost, doubled or foreign index would damage the
    // document's order once written back.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b)
        return -1;
    auto& order = doc.GetMachiningOrder();
    std::size_t next = 0;
    for (std::size_t i = 0; i < order.size() && next < list.size(); ++i) {
        // The listed entries' positions, in order.
        if (order[i] == shown[next]) {
            // Only listed positions are filled, so hidden machinings do not move. With the order
            // 4, 7, 9, 12, 7 hidden and the answer 12, 4, 9, the result is 12, 7, 4, 9.
            order[i] = list[next++];
        }
    }
    if (list != shown)
        doc.SetModifiedFlag();
    return 0;
}

// The result tells whether the file was saved, not whether a program opened it. A negative index
// saves the material line alone.
bool SaveMachiningReport(CCaoDoc& doc, int index)
{
    // The machining work folder: the "Temp" setting, else the user's own
    // folder (the program's folder is shared and may not be written).
    std::string folder;
    // KernelWorkFolder has already told the user why the folder is refused.
    if (KernelWorkFolder(doc, folder) < 0)
        return false;
    const std::string path = folder + "/mrdl_cr.rtf";
    const std::string rtf = ReportToRtf(BuildMachiningReport(doc, index));
    if (!platform::WriteFileAtomic(path, rtf.data(), rtf.size())) {
        doc.ShowMessage(0, kMbOk, "Impossible d'écrire le fichier " + path + ".");
        return false;
    }
    // Saved whatever the desktop can do; a desktop with nothing to open it says so.
    if (!ui::OpenOnDesktop(path))
        doc.ShowMessage(0, kMbOk,
                        "Aucun programme n'a pu ouvrir le compte rendu " + path + " ; il reste enregistré dans ce fichier.");
    return true;
}

// ---- Layer links ----

bool IsValidLinkPath(const std::string& path)
{
    return !path.empty() && path.find(".upc") != std::string::npos;
}

bool DecodeLinkTable(const std::vector<std::uint8_t>& bytes, UpcLinkTable& table)
{
    // A longer file is accepted, and what follows the table is ignored.
    if (bytes.size() < kLinkTableSize)
        return false;
    platform::Archive ar(bytes.data(), kLinkTableSize);
    // Everything is decoded into a local table first, so a failure halfway leaves the caller's
    // table untouched.
    UpcLinkTable t;
    // The layout is 4 head bytes, 20 bytes of layer flags, then the machining records from byte
    // 24.
    std::copy(bytes.begin(), bytes.begin() + 4, t.head.begin());
    std::copy(bytes.begin() + 4, bytes.begin() + 24, t.linked.begin());
    std::uint8_t skip[24];
    // The head and flags were copied straight from the bytes; the archive has to step over the
    // same 24 to reach the first record.
    ar.Read(skip, sizeof skip);
    for (auto& r : t.records)
        if (!ReadMachiningRecord(ar, r))
            return false;
    table = t;
    return true;
}

// The order of the writes is the layout DecodeLinkTable expects, so the two must change together.
std::vector<std::uint8_t> EncodeLinkTable(const UpcLinkTable& table)
{
    platform::Archive ar;
    ar.Write(table.head.data(), table.head.size());
    ar.Write(table.linked.data(), table.linked.size());
    for (const auto& r : table.records)
        WriteMachiningRecord(ar, r);
    return ar.TakeBytes();
}

UpcLinkTable ReadLinkTable(CCaoDoc& doc, std::string* pathOut)
{
    UpcLinkTable table;
    const std::string path = GetCaoAppServices().GetProfileString(kLinkSection, "FichierUsiPlanCao", "");
    // Filled in before any check, so the caller gets the path from the settings even when it is
    // refused or cannot be read.
    if (pathOut != nullptr)
        *pathOut = path;
    // No usable path means that no link file was chosen; the default table comes back without a
    // message.
    if (!IsValidLinkPath(path))
        return table;
    std::vector<std::uint8_t> bytes;
    const platform::OpenStatus status = platform::ReadWholeFile(path, kLinkTableSize * 4, bytes);
    const bool ok = status == platform::OpenStatus::Ok && DecodeLinkTable(bytes, table);
    if (ok)
        return table;
    // Reported once per path and file state (missing, short or unreadable).
    const std::string key = path + '\n' + std::to_string(static_cast<int>(status)) + '\n' +
                            std::to_string(bytes.size());
    // insert reports true only for a new key. The status and the size are part of it, so a file
    // that goes from missing to too short is reported again.
    if (ReportedLinkFiles().insert(key).second) {
        char text[1200];
        std::snprintf(text, sizeof text, MachiningText(kMsgLinkFileRead).c_str(), path.c_str());
        doc.ShowMessage(kMsgLinkFileRead, kMbOk, text);
    }
    return UpcLinkTable{};
}

bool WriteLinkTable(CCaoDoc& doc, const std::string& path, const UpcLinkTable& table)
{
    if (!platform::WriteFileAtomic(path, EncodeLinkTable(table))) {
        doc.ShowMessage(0, kMbOk, "Impossible d'écrire le fichier " + path + ".");
        return false;
    }
    // After a successful write earlier complaints no longer hold, and a later failure on the same
    // path has to be shown again.
    ReportedLinkFiles().clear();
    return true;
}

// The wizards' side fills in these entries. An empty one makes the three calls below answer -1,
// the same value a caller treats as nothing made.
MachiningWizardEntries& GetMachiningWizardEntries()
{
    static MachiningWizardEntries entries;
    return entries;
}

int MachiningDefinitionWizard(CCaoDoc& doc)
{
    auto& e = GetMachiningWizardEntries();
    return e.definitionWizard ? e.definitionWizard(doc) : -1;
}

int MachiningEditWizard(CCaoDoc& doc, int startStep)
{
    auto& e = GetMachiningWizardEntries();
    return e.editWizard ? e.editWizard(doc, startStep) : -1;
}

int ModifySelectedMachinings(CCaoDoc& doc, int startStep)
{
    auto& e = GetMachiningWizardEntries();
    return e.modifySelected ? e.modifySelected(doc, startStep) : -1;
}

namespace {

// A missing or deleted entity does not count as later, so erasing a source does not by itself make
// its toolpath stale.
bool LaterThan(CCaoDoc& doc, int index, double date)
{
    CEntite* e = doc.GetEntity(index);
    return e != nullptr && !e->IsDeleted() && e->GetDate() > date;
}

// Looks at the dates of the direct members only; the group's own date is left to the caller.
bool GroupLater(CCaoDoc& doc, int group, double date)
{
    CEntite* g = doc.GetEntity(group);
    if (g == nullptr || g->GetType() != kEntGroupe)
        return false;
    const CGroupe& grp = static_cast<const CGroupe&>(*g);
    for (int m = 0; m < grp.GetCount(); ++m)
        if (LaterThan(doc, grp.GetMembers()[m], date))
            return true;
    return false;
}

// A surface counts by its own date. A curve counts by its own date, by its members' when it is a
// group, and by those of the group it belongs to, so changing one member makes the toolpaths of
// its neighbours stale too.
bool IsStale(CCaoDoc& doc, const CTrajectoire3D& t)
{
    const double date = t.GetDate();
    for (int i = 0; i < t.GetSurfaceCount(); ++i) {
        const int s = t.GetSurfaceIndices()[i];
        // References of -1 name no entity and are passed over, here and for the curves.
        if (s != -1 && LaterThan(doc, s, date))
            return true;
    }
    for (int i = 0; i < t.GetCurveCount(); ++i) {
        const int c = t.GetCurveIndices()[i];
        if (c == -1)
            continue;
        if (LaterThan(doc, c, date) || GroupLater(doc, c, date))
            return true;
        CEntite* e = doc.GetEntity(c);
        if (e != nullptr && e->GetGroupIndex() >= 0 && GroupLater(doc, e->GetGroupIndex(), date))
            return true;
    }
    return false;
}

// Only the curve references are searched, which is enough because the link candidates are 2D
// drawings.
bool MachinedByOrder(CCaoDoc& doc, int index)
{
    for (std::int32_t o : doc.GetMachiningOrder()) {
        CTrajectoire3D* t = Toolpath(doc, o);
        if (t == nullptr)
            continue;
        for (int i = 0; i < t->GetCurveCount(); ++i)
            if (t->GetCurveIndices()[i] == index)
                return true;
    }
    return false;
}

// Type 1 goes with the drilling kinds 4 to 6, the other drawing types with kinds 7 and up. A 3D
// record therefore matches nothing.
bool LinkedCandidate(const CEntite& e, const MachiningRecord& r)
{
    const int type = e.GetType();
    if (type == 1)
        return r.kind >= 4 && r.kind <= 6;
    if (type == 2 || type == 3 || type == 4 || type == 5 || type == 40)
        return r.kind >= 7;
    return false;
}

}  // namespace

void AutoMachineLinkedLayers(CCaoDoc& doc)
{
    doc.AutoMachineLinkedLayers();  // drops the entries that are no toolpaths
    auto& order = doc.GetMachiningOrder();
    // Toolpaths missing from the order are put at its end, in the sequence of their entity
    // indices.
    for (int i = 0; i < doc.GetEntityCount(); ++i)
        if (Toolpath(doc, i) != nullptr && std::find(order.begin(), order.end(), i) == order.end())
            order.push_back(i);
    // With any other value the upkeep of the list is all that happens: nothing is recomputed or
    // offered.
    if (GetCaoAppServices().moduleFlag != 1)
        return;
    // Stale toolpaths are recomputed alone; the recomputation puts the new
    // toolpath at the old one's place in the order.
    for (std::size_t k = 0; k < doc.GetMachiningOrder().size(); ++k) {
        // The order is fetched again at each turn, because the recomputation below writes to it
        // and a kept reference or iterator might no longer hold.
        const int index = doc.GetMachiningOrder()[k];
        CTrajectoire3D* t = Toolpath(doc, index);
        if (t == nullptr || !IsStale(doc, *t))
            continue;
        // The selection filter belongs to the user's session; it is changed for this selection and
        // put back right after the recomputation.
        const int filter = doc.m_interaction.selectionFilter;
        doc.m_interaction.selectionFilter = kFilterMachiningsReplace;
        doc.DeselectAll();
        doc.SelectEntity(index, false);
        ModifySelectedMachinings(doc, 12);
        doc.m_interaction.selectionFilter = filter;
    }
    if (GetCaoAppServices().GetProfileInt(kLinkSection, "Actif", 0) == 0)
        return;
    const UpcLinkTable table = ReadLinkTable(doc);
    std::vector<std::vector<int>> candidates(kLinkLayers);
    bool any = false;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        CEntite* e = doc.GetEntity(i);
        if (e == nullptr || e->IsDeleted())
            continue;
        const int layer = e->GetLayer();
        // The layer is checked before it indexes the tables; an entity beyond the linked layers is
        // left alone.
        if (layer < 0 || layer >= kLinkLayers || table.linked[layer] != 1)
            continue;
        // Drawings already referred to by a toolpath of the order are skipped; without this, each
        // report would offer them again.
        if (LinkedCandidate(*e, table.records[layer]) && !MachinedByOrder(doc, i)) {
            candidates[layer].push_back(i);
            any = true;
        }
    }
    // One question covers all the layers, and none is asked when there is nothing to machine.
    if (!any || doc.ShowMessage(kMsgAutoMachining, kMbOkCancel, MachiningText(kMsgAutoMachining)) != kIdOk)
        return;
    const int filter = doc.m_interaction.selectionFilter;
    doc.m_interaction.selectionFilter = kFilterDrawingsReplace;
    doc.m_busy = 1;
    for (int layer = 0; layer < kLinkLayers; ++layer) {
        if (candidates[layer].empty())
            continue;
        doc.DeselectAll();
        for (int i : candidates[layer])
            doc.SelectEntity(i, false);
        // The layer's own record becomes the document's current one before the wizard runs, so
        // each layer is machined with its own settings.
        CopyMachiningRecord(doc.m_machining, table.records[layer]);
        // Forgets the previous toolpath, so its index cannot be taken for this layer's result.
        doc.m_lastToolpath = -1;
        const int made = MachiningEditWizard(doc, 12);
        // A negative result adds nothing to the order, and the loop goes on with the next layer.
        if (made >= 0)
            AppendToMachiningOrder(doc, made);
    }
    doc.m_interaction.selectionFilter = filter;
    doc.RebuildPropertySheet();
    doc.m_busy = 0;
    doc.UpdateViews();
}

// ---- Output ----

namespace {

// The folder of the last machining file the user saved, offered again next time.
constexpr const char* kLastMachiningFolder = "DernierDossierUsinage";

// Being a directory is not enough: creating a file there also takes write and search permission.
// The error code keeps is_directory from throwing.
bool WritableFolder(const std::string& folder)
{
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(folder, ec) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The user's documents folder (the desktop's own name for it), else the home folder.
std::string UserDocumentsFolder()
{
    const std::string documents =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    if (WritableFolder(documents))
        return documents;
    // The last resort is returned without a check; a folder that cannot be written then shows up
    // when the file is saved.
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != 0 ? std::string(home) : std::string("/");
}

}  // namespace

std::string MachiningFolder(const CCaoDoc& doc)
{
    auto& app = GetCaoAppServices();
    // A folder set here is used as it stands, without a test. The fallbacks below apply only while
    // the setting is empty.
    std::string folder = app.GetProfileString("Path", "UsinageDir", "");
    if (folder.empty()) {
        // Machining files are kept where they outlast a restart: the folder saved in last,
        // else the drawing's own, else the user's documents.
        const std::string last = app.GetProfileString("Path", kLastMachiningFolder, "");
        // A drawing that was never saved has no path, and the empty folder then fails
        // WritableFolder.
        const std::string own = doc.GetPathName().empty()
                                    ? std::string()
                                    : std::filesystem::path(doc.GetPathName()).parent_path().string();
        if (WritableFolder(last))
            folder = last;
        else if (WritableFolder(own))
            folder = own;
        else
            folder = UserDocumentsFolder();
    }
    // RunMachineControl appends "/FAOTEMP.PCB", so trailing slashes go; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string MachineControlProgram()
{
    return GetCaoAppServices().GetProfileString("USINAGE", "Programme",
                                                GetCaoAppServices().rootFolder + "/PILOTE/Rastor");
}

// Only the file's presence is tested. Permission to execute it is checked when RunMachineControl
// starts it.
bool MachineControlAvailable()
{
    const std::string program = MachineControlProgram();
    std::error_code ec;
    return std::filesystem::is_regular_file(program, ec);
}

int RunMachineControl(CCaoDoc& doc, bool simulate)
{
    // The answer is not used: a cancelled report does not cancel the run, and the file follows the
    // order as it then stands.
    ShowMachiningReport(doc);
    // The machine-control program keeps no hold on the file it loaded: it reads it whole, and
    // reads it again when a run starts, refusing one that changed since. Rewriting it is the
    // hand-over itself (the running program is given the new file); the file is replaced whole
    // by a rename, so a reader that has it open still reads the previous program entirely.
    const std::string path = MachiningFolder(doc) + "/FAOTEMP.PCB";
    // Without a new file nothing is started, so the program is not handed one left from an earlier
    // run.
    if (WritePcbFile(doc, path) < 0)
        return -1;
    const std::string program = MachineControlProgram();
    if (::access(program.c_str(), X_OK) != 0 ||
        platform::StartProcess({program, path, simulate ? "/S" : "/U"}) < 0) {
        doc.ShowMessage(0, kMbOk, "Le programme de pilotage " + program +
                                      " ne peut pas être lancé (réglage USINAGE / Programme).");
        return -1;
    }
    return 0;
}

int GenerateMachiningFile(CCaoDoc& doc)
{
    // As in RunMachineControl, closing the report without accepting does not end the command; the
    // save dialog follows.
    ShowMachiningReport(doc);
    std::string name = doc.GetTitle();
    // The title loses its last extension, so "plaque.abc" proposes "plaque"; an empty result is
    // replaced by a standard name from the text table.
    name = std::filesystem::path(name).stem().string();
    if (name.empty())
        name = MachiningText(30105);
    SaveFileRequest request;
    request.initialFolder = MachiningFolder(doc);
    request.proposedName = name;
    request.filters = {"Fichiers d'usinage (*.pcb)|*.pcb"};
    request.defaultExtension = "pcb";
    IDocDialogs* dialogs = doc.GetDialogs();
    if (dialogs == nullptr || !dialogs->AskSaveFile(request) || request.chosenPath.empty())
        return -1;
    const int written = WritePcbFile(doc, request.chosenPath);
    // The folder is remembered only after a successful write, and MachiningFolder offers it next
    // time when no fixed folder is set.
    if (written >= 0)
        GetCaoAppServices().WriteProfileString(
            "Path", kLastMachiningFolder, std::filesystem::path(request.chosenPath).parent_path().string());
    return written;
}

#pragma once
// Stand-ins for the windows around a document: a view and a main frame that
// record what the document asks of them, a message sink that answers from a
// script, and a settings folder of the test binary's own.
#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/Polyligne.h"
#include "platform/base/Archive.h"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace testdoc {

class OwnProfileDir {
public:
    OwnProfileDir()
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("zephan-document-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        ::setenv("ZEPHAN_PROFILE_DIR", m_dir.c_str(), 1);
    }
    ~OwnProfileDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::filesystem::path& Path() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

inline OwnProfileDir g_ownProfileDir;

// Every call as a short text, in order: "entity 3", "all", "highlight",
// "outline", "grid", "grips", "redraw".
class RecordingView : public IDocView {
public:
    std::vector<std::string> calls;
    void RebuildEntityList(int index) override { calls.push_back("entity " + std::to_string(index)); }
    void RebuildAllEntityLists() override { calls.push_back("all"); }
    void BuildHighlightList() override { calls.push_back("highlight"); }
    void UpdateSheetOutline() override { calls.push_back("outline"); }
    void UpdateGrid() override { calls.push_back("grid"); }
    void BuildStockAndGripLists() override { calls.push_back("grips"); }
    void Redraw() override { calls.push_back("redraw"); }
    int Count(const std::string& call) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c == call ? 1 : 0;
        return n;
    }
};

class RecordingFrame : public IMainFrame {
public:
    std::vector<int> prompts;
    std::vector<int> modes;
    int selectionCount = -1;
    double selectionWidth = 0.0, selectionHeight = 0.0;
    int attrColour = -1, attrLineType = -1;
    double attrThickness = -1.0;
    std::string attrLayer;
    int menuRefreshes = 0;
    int textBarShown = -1;
    int barDisabled = 0;
    void ShowPrompt(int id) override { prompts.push_back(id); }
    void SetInteractionMode(int mode) override { modes.push_back(mode); }
    void SetSelectionInfo(int count, double w, double h) override
    {
        selectionCount = count;
        selectionWidth = w;
        selectionHeight = h;
    }
    void SetCurrentAttributes(int colour, double thickness, int lineType,
                              const std::string& layer) override
    {
        attrColour = colour;
        attrThickness = thickness;
        attrLineType = lineType;
        attrLayer = layer;
    }
    bool PassesSelectionFilter(const CEntite&) override { return true; }
    void RefreshMenu() override { ++menuRefreshes; }
    void ShowTextToolBar(bool show) override { textBarShown = show ? 1 : 0; }
    void DisablePropertyBarControls() override { ++barDisabled; }
};

// Answers messages from a queue (OK, or Yes, once it is empty) and records
// the ids and texts shown.
class ScriptedMessages : public IMessageSink {
public:
    std::deque<int> answers;
    std::vector<int> ids;
    std::vector<std::string> texts;
    int ShowMessage(int id, int buttons, const std::string& text) override
    {
        ids.push_back(id);
        texts.push_back(text);
        if (!answers.empty()) {
            const int a = answers.front();
            answers.pop_front();
            return a;
        }
        return buttons == kMbYesNo || buttons == kMbYesNoCancel ? kIdYes : kIdOk;
    }
};

// A document with a recording view, frame and message sink attached, the
// design module active and no settings written.
struct DocFixture {
    RecordingView view;
    RecordingFrame frame;
    ScriptedMessages messages;
    std::unique_ptr<CCaoDoc> doc;

    DocFixture()
    {
        GetCaoAppServices().moduleFlag = 0;
        CCaoDoc::SetDefaultMainFrame(&frame);
        CCaoDoc::SetDefaultMessageSink(&messages);
        doc = std::make_unique<CCaoDoc>();
        CCaoDoc::SetDefaultMainFrame(nullptr);
        CCaoDoc::SetDefaultMessageSink(nullptr);
        doc->AddView(&view);
    }
    ~DocFixture() { doc.reset(); }
};

// A polyline through the points (x, y, z triples), extents computed.
inline std::unique_ptr<CPolyligne> MakePolyline(std::vector<double> xyz)
{
    auto p = std::make_unique<CPolyligne>();
    p->SetPoints(static_cast<int>(xyz.size() / 3), xyz.data());
    p->ComputeExtents();
    return p;
}

// A closed square polyline with its lower left corner at (x, y).
inline std::unique_ptr<CPolyligne> MakeSquare(double x, double y, double side, double z = 0.0)
{
    return MakePolyline({x, y, z, x + side, y, z, x + side, y + side, z, x, y + side, z, x, y, z});
}

// The entity's record as the drawing file stores it.
inline std::vector<std::uint8_t> Record(CEntite* e)
{
    platform::Archive ar;
    e->SerializeRecord(ar, kDrawingWriteMajor, kDrawingWriteMinor);
    return ar.TakeBytes();
}

// Every live group or id list lists only live entities that name it as
// their holder, and every live entity that names a holder is listed by it.
inline std::string GroupDisagreements(const CCaoDoc& doc)
{
    std::ostringstream out;
    const int count = doc.GetEntityCount();
    auto listed = [&](int holder, int member) {
        const CEntite* h = doc.GetEntity(holder);
        if (const auto* g = dynamic_cast<const CGroupe*>(h))
            return g->Contains(member) != 0;
        if (const auto* l = dynamic_cast<const CListeIds*>(h))
            for (int k = 0; k < l->GetCount(); ++k)
                if (l->GetIds()[k] == member)
                    return true;
        return false;
    };
    for (int i = 0; i < count; ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e == nullptr || e->IsDeleted())
            continue;
        std::vector<int> members;
        if (const auto* g = dynamic_cast<const CGroupe*>(e))
            members.assign(g->GetMembers(), g->GetMembers() + g->GetCount());
        else if (const auto* l = dynamic_cast<const CListeIds*>(e))
            members.assign(l->GetIds(), l->GetIds() + l->GetCount());
        for (int m : members) {
            const CEntite* me = doc.GetEntity(m);
            if (me == nullptr || me->IsDeleted() || me->GetGroupIndex() != i)
                out << "holder " << i << " lists " << m << "; ";
        }
        const int holder = e->GetGroupIndex();
        if (holder >= 0) {
            const CEntite* h = doc.GetEntity(holder);
            if (h == nullptr || h->IsDeleted() || !listed(holder, i))
                out << i << " names holder " << holder << " which does not list it; ";
        }
    }
    return out.str();
}

}  // namespace testdoc

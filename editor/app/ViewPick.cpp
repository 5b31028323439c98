// The view's picks: candidates are drawn with names in OpenGL's selection mode
// into a pick matrix around the cursor, and the hit records are read back.
// The first hit record is the one drawn earliest; no pick compares depths.
#include "editor/app/ViewCore.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>

namespace velmar {

namespace {

// Finds what lies under a cursor or inside a box by redrawing candidates in GL's selection mode. A
// pick opens with BeginPick, draws with a name loaded for each candidate, and closes with EndPick,
// which must run on every path once BeginPick has returned true. The handle and entity picks leave
// their records in the shared m_pickBuffer and return the hit count, so PickedNames must read them
// before the next such pick. The grip, point and segment picks use a buffer of their own and
// return an index, or -1. ReplayMembers and PickCall do the drawing for entities.
constexpr size_t kGripBufferSize = 32;
constexpr size_t kPointBufferSize = 4096;
constexpr size_t kHandleBufferSize = 4096;

// The first name of the first hit record, or -1 without a hit.
int FirstHitName(const std::vector<unsigned>& buffer, int hits)
{
    // A record holds the name count, two depths and then the names, so the first name is word 3;
    // an empty name stack (count 0) has none.
    if (hits <= 0 || buffer.size() < 4 || buffer[0] == 0)
        return -1;
    return static_cast<int>(buffer[3]);
}

}  // namespace

// The buffer must not be resized or freed before EndPick, because GL keeps its pointer and writes
// into it. When this returns false no GL state was changed here, and EndPick must not be called.
bool ViewCore::BeginPick(std::vector<unsigned>& buffer, double x, double y, double w, double h)
{
    if (!MakeCurrent())
        return false;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // GL needs the buffer before it enters selection mode.
    glSelectBuffer(static_cast<GLsizei>(buffer.size()), buffer.data());
    glRenderMode(GL_SELECT);
    glInitNames();
    // glLoadName replaces the top of the name stack and is an error on an empty one, so a
    // placeholder is pushed for the picks to overwrite.
    glPushName(static_cast<GLuint>(-1));
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The pick matrix has to multiply in before glOrtho, so that it enlarges the small box around
    // (x, y) to the full clip volume. The coordinates are GL's, with y upwards.
    gluPickMatrix(x, y, w, h, viewport);
    // The world rectangle the pick looks into, for the box test of PickCall.
    const double sx = (m_window.xmax - m_window.xmin) / std::max(viewport[2], 1);
    // World units per pixel, with the divisor kept at 1 or more for an empty viewport. A window
    // from 0 to 100 over 500 pixels gives 0.2, so a box 10 pixels wide around x = 250 covers 49 to
    // 51.
    const double sy = (m_window.ymax - m_window.ymin) / std::max(viewport[3], 1);
    m_pickWindow = {m_window.xmin + (x - w / 2 - viewport[0]) * sx,
                    m_window.xmin + (x + w / 2 - viewport[0]) * sx,
                    m_window.ymin + (y - h / 2 - viewport[1]) * sy,
                    m_window.ymin + (y + h / 2 - viewport[1]) * sy};
    glOrtho(m_window.xmin, m_window.xmax, m_window.ymin, m_window.ymax, 0.0, 10000.0);
    glMatrixMode(GL_MODELVIEW);
    return true;
}

// Restores the projection pushed by BeginPick. The records are complete only once glRenderMode has
// left selection mode, so buffers are read after this call.
int ViewCore::EndPick()
{
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glFlush();
    const GLint hits = glRenderMode(GL_RENDER);
    ReleaseCurrent();
    // An overflowing buffer (-1) counts as no hit.
    return hits < 0 ? 0 : hits;
}

// Flattens the records into one run of names, dropping counts and depths: {1, z, z, 105, 2, z, z,
// 107, 3} with 2 hits gives 105, 107, 3. A caller must therefore know how many names its pick
// stacks.
std::vector<unsigned> ViewCore::PickedNames(int hits) const
{
    std::vector<unsigned> names;
    size_t at = 0;
    for (int h = 0; h < hits && at < m_pickBuffer.size(); ++h) {
        const unsigned n = m_pickBuffer[at];
        // Stops at a record that would run past the buffer instead of reading beyond it.
        if (at + 3 + n > m_pickBuffer.size())
            break;
        for (unsigned k = 0; k < n; ++k)
            names.push_back(m_pickBuffer[at + 3 + k]);
        at += 3 + n;
    }
    return names;
}

// Draws one entity under the name its caller has loaded. It relies on m_pickWindow, so it belongs
// between BeginPick and EndPick.
void ViewCore::PickCall(int index)
{
    if (index < 0 || index >= static_cast<int>(m_entityNames.size()))
        return;  // never compiled: nothing to hit
    // Six box values per entity. An entity without a stored box skips the test and is drawn, so a
    // missing box costs time but loses no hit.
    const size_t at = 6 * static_cast<size_t>(index);
    if (at + 6 <= m_entityBoxes.size() && !BoxMayShowIn(m_entityBoxes.data() + at, m_pickWindow))
        return;
    glCallList(m_entityNames[static_cast<size_t>(index)]);
}

bool ViewCore::PassesFilter(int index) const
{
    return m_doc->PassesSelectionFilter(index);
}

// Returns 1 to 4 for the lists 11 to 14 and 5 to 8 for the lists 15 to 18, or -1. Eight grips of
// four words each fill the 32-word buffer exactly.
int ViewCore::PickGripAtPoint(double x, double y)
{
    std::vector<unsigned> buffer(kGripBufferSize, 0);
    if (!BeginPick(buffer, x, y, kPickAperture, kPickAperture))
        return -1;
    // Even without anything to draw, EndPick has to bring back the render mode and the projection.
    if (!EnsureFixedNames()) {
        EndPick();
        return -1;
    }
    const bool round = m_doc != nullptr && m_doc->m_interaction.gripToggle == 1;
    // Edge grips first, so an edge grip wins over a corner grip in the same box.
    auto draw = [&](int first, int last) {
        for (int k = first; k <= last; ++k) {
            // Grips whose list is not flagged cannot be hit.
            if (!IsListFlagged(k))
                continue;
            glLoadName(static_cast<GLuint>(k));
            glCallList(m_fixedBase + static_cast<GLuint>(k));
        }
    };
    if (!round)
        draw(15, 18);
    draw(11, 14);
    const int hits = EndPick();
    const int name = FirstHitName(buffer, hits);
    return name < 0 ? -1 : name - 10;
}

// Stacks two names per hit, the entity and then the handle number from 1, so PickedNames yields
// pairs: handle index 4 of entity 3 reads as kListFirstEntity + 3, 5.
int ViewCore::PickHandles(double x, double y)
{
    if (m_pickBuffer.size() < kHandleBufferSize)
        m_pickBuffer.assign(kHandleBufferSize, 0);
    if (!BeginPick(m_pickBuffer, x, y, kPickAperture, kPickAperture))
        return 0;
    if (m_doc != nullptr) {
        for (int i = 0; i < m_doc->GetEntityCount(); ++i) {
            // Takes part only with selection state 2; the other entities show no handles to this
            // pick.
            const CEntite* e = m_doc->GetEntity(i);
            if (e == nullptr || e->GetType() <= 0 || e->GetSelectionState() != 2)
                continue;
            const HandleSet* set = e->GetHandleSet();
            if (set->GetCount() < 1)
                continue;
            glLoadName(static_cast<GLuint>(kListFirstEntity + i));
            glPushName(static_cast<GLuint>(-1));
            for (int j = 0; j < set->GetCount(); ++j) {
                const EntityHandle& h = set->handles[static_cast<size_t>(j)];
                // A handle of kind 0 can be hit at any time, one of another kind only while it is
                // marked.
                if (h.kind != 0 && h.mark <= 0)
                    continue;
                // Names cannot change between glBegin and glEnd, hence one glBegin per handle.
                glLoadName(static_cast<GLuint>(j + 1));
                glPointSize(5.0f);
                glBegin(GL_POINTS);
                glVertex3d(h.x, h.y, h.z);
                glEnd();
                glPointSize(1.0f);
            }
            // Back to one level, so that the next glLoadName replaces the entity name and not a
            // handle name.
            glPopName();
        }
    }
    return EndPick();
}

// Draws an entity or the contents of a container without touching the name stack, so a hit on a
// member reports the container. A group 7 holding entity 2 and an id list of 3 and 4 draws 2, 3
// and 4 under the name of 7. The caller guarantees that index refers to an existing entity.
void ViewCore::ReplayMembers(int index, bool filter)
{
    const int count = m_doc->GetEntityCount();
    // A member on a hidden layer is never picked, even inside a group on a
    // visible layer that the paint shows it by.
    auto call = [&](int i) {
        if (i < 0 || i >= count || (filter && !PassesFilter(i)))
            return;
        const CEntite* m = m_doc->GetEntity(i);
        if (m == nullptr || m->GetType() < 0 || !m_doc->IsLayerVisible(m->GetLayer()))
            return;
        PickCall(i);
    };
    auto callIds = [&](const CListeIds& ids) {
        for (int k = 0; k < ids.GetCount(); ++k)
            call(ids.GetIds()[k]);
    };
    const CEntite* e = m_doc->GetEntity(index);
    if (e->GetType() == kEntGroupe) {
        const auto& group = static_cast<const CGroupe&>(*e);
        for (int k = 0; k < group.GetCount(); ++k) {
            const int m = group.GetMembers()[k];
            const CEntite* member = (m >= 0 && m < count) ? m_doc->GetEntity(m) : nullptr;
            if (member == nullptr)
                continue;
            if (member->GetType() == kEntListeIds)
                callIds(static_cast<const CListeIds&>(*member));
            else
                call(m);
        }
    } else if (e->GetType() == kEntListeIds) {
        callIds(static_cast<const CListeIds&>(*e));
    } else {
        call(index);
    }
}

// Returns the hit count, with the names left in m_pickBuffer in document order.
int ViewCore::PickEntitiesInBox(double x, double y, double width, double height)
{
    if (m_doc == nullptr || m_doc->GetEntityCount() == 0)
        return 0;
    // One name is loaded per entity, so an entity gives at most one record of four words: 10
    // entities need 40. The buffer only grows, and a smaller document reuses it.
    const size_t needed = static_cast<size_t>(m_doc->GetEntityCount()) * 4;
    if (m_pickBuffer.size() < needed)
        m_pickBuffer.assign(needed, 0);
    if (!BeginPick(m_pickBuffer, x, y, width, height))
        return 0;
    const InteractionState& st = m_doc->m_interaction;
    // In modes below 10 without a snap, a hit stands for a whole group. Otherwise single entities
    // are wanted, so containers are skipped and members answer for themselves.
    const bool wholeGroups = st.mode < 10 && st.snapMode == kSnapNone;
    for (int i = 0; i < m_doc->GetEntityCount(); ++i) {
        const CEntite* e = m_doc->GetEntity(i);
        if (e == nullptr || e->GetType() < 0 || !m_doc->IsLayerVisible(e->GetLayer()))
            continue;
        const int type = e->GetType();
        const bool container = type == kEntGroupe || type == kEntListeIds;
        if (wholeGroups) {
            if (e->GetGroupIndex() >= 0)
                continue;  // picked through its group
            glLoadName(static_cast<GLuint>(kListFirstEntity + i));
            ReplayMembers(i, true);
        } else {
            if (container || !PassesFilter(i))
                continue;
            glLoadName(static_cast<GLuint>(kListFirstEntity + i));
            PickCall(i);
        }
    }
    return EndPick();
}

// Like PickEntitiesInBox in whole-group mode, but limited to selection state 1 and without the
// selection filter, so a selected entity stays pickable after the filter changes.
int ViewCore::PickSelectedInBox(double x, double y, double width, double height)
{
    if (m_doc == nullptr || m_doc->GetEntityCount() == 0 || m_doc->m_selectedCount == 0)
        return 0;
    const size_t needed = static_cast<size_t>(m_doc->GetEntityCount()) * 4;
    if (m_pickBuffer.size() < needed)
        m_pickBuffer.assign(needed, 0);
    if (!BeginPick(m_pickBuffer, x, y, width, height))
        return 0;
    for (int i = 0; i < m_doc->GetEntityCount(); ++i) {
        const CEntite* e = m_doc->GetEntity(i);
        if (e == nullptr || e->GetType() < 0 || e->GetSelectionState() != 1 ||
            !m_doc->IsLayerVisible(e->GetLayer()) || e->GetGroupIndex() >= 0)
            continue;
        glLoadName(static_cast<GLuint>(kListFirstEntity + i));
        ReplayMembers(i, false);
    }
    return EndPick();
}

// Returns the lowest index among the points hit, or -1. Names start at 1, hence the final
// subtraction. The buffer holds 1024 records of four words; more hits than that overflow it and
// read as none.
int ViewCore::PickPointOfList(int count, const double* points, double x, double y)
{
    std::vector<unsigned> buffer(kPointBufferSize, 0);
    if (!BeginPick(buffer, x, y, kPickAperture, kPickAperture))
        return -1;
    glPointSize(5.0f);
    for (int k = 0; k < count && points != nullptr; ++k) {
        glLoadName(static_cast<GLuint>(k + 1));
        glBegin(GL_POINTS);
        glVertex3dv(points + 3 * k);
        glEnd();
    }
    glPointSize(1.0f);
    const int name = FirstHitName(buffer, EndPick());
    return name < 0 ? -1 : name - 1;
}

// Returns k for the segment from point k to point k + 1. A closing segment from the last point to
// the first is not tested, and fewer than two points give -1.
int ViewCore::PickSegmentOfPolyline(int count, const double* points, double x, double y)
{
    std::vector<unsigned> buffer(kPointBufferSize, 0);
    if (!BeginPick(buffer, x, y, kPickAperture, kPickAperture))
        return -1;
    for (int k = 0; k + 1 < count && points != nullptr; ++k) {
        glLoadName(static_cast<GLuint>(k + 1));
        glBegin(GL_LINES);
        glVertex3dv(points + 3 * k);
        glVertex3dv(points + 3 * (k + 1));
        glEnd();
    }
    const int name = FirstHitName(buffer, EndPick());
    return name < 0 ? -1 : name - 1;
}

}  // namespace velmar

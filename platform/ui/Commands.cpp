/*
 * Keeps each target's command and update handlers by numeric id and finds the one that answers.
 * The Do and Has methods look at one target; the Route methods ask RoutingChain() for an ordered
 * list and walk it. In both lookups an exact id wins over a range, and among overlapping ranges
 * the one registered first wins.
 */
#include "platform/ui/Commands.h"

namespace ui {

CommandTarget::~CommandTarget() = default;

// A second registration for the same id replaces the first, whereas ranges are only appended, so a
// later overlapping range never displaces an earlier one.
void CommandTarget::OnCommand(unsigned id, std::function<void()> handler) {
    commands_[id] = std::move(handler);
}

void CommandTarget::OnCommandRange(unsigned first, unsigned last,
                                   std::function<void(unsigned)> handler) {
    commandRanges_.push_back({{first, last}, std::move(handler)});
}

void CommandTarget::OnUpdate(unsigned id, std::function<void(CmdUI&)> handler) {
    updates_[id] = std::move(handler);
}

void CommandTarget::OnUpdateRange(unsigned first, unsigned last,
                                  std::function<void(CmdUI&)> handler) {
    updateRanges_.push_back({{first, last}, std::move(handler)});
}

bool CommandTarget::HasCommandHandler(unsigned id) const {
    if (commands_.count(id)) return true;
    for (const auto& r : commandRanges_)
        if (id >= r.first.first && id <= r.first.last) return true;
    return false;
}

bool CommandTarget::HasUpdateHandler(unsigned id) const {
    if (updates_.count(id)) return true;
    for (const auto& r : updateRanges_)
        if (id >= r.first.first && id <= r.first.last) return true;
    return false;
}

bool CommandTarget::DoCommand(unsigned id) {
    auto it = commands_.find(id);
    if (it != commands_.end()) {
        // Copy: the handler may replace itself or destroy this target's map entry.
        auto handler = it->second;
        handler();
        return true;
    }
    for (const auto& r : commandRanges_) {
        if (id >= r.first.first && id <= r.first.last) {
            // Copied for the same reason as above: a handler that registers another range may
            // reallocate the vector and leave r dangling.
            auto handler = r.second;
            handler(id);
            return true;
        }
    }
    return false;
}

bool CommandTarget::DoUpdate(CmdUI& ui) {
    auto it = updates_.find(ui.Id());
    if (it != updates_.end()) {
        auto handler = it->second;
        handler(ui);
        return true;
    }
    for (const auto& r : updateRanges_) {
        if (ui.Id() >= r.first.first && ui.Id() <= r.first.last) {
            auto handler = r.second;
            handler(ui);
            return true;
        }
    }
    return false;
}

// The default chain is this target alone. Overrides may add null entries, which the routing loops
// skip.
void CommandTarget::RoutingChain(std::vector<CommandTarget*>& chain) { chain.push_back(this); }

bool CommandTarget::RouteCommand(unsigned id) {
    std::vector<CommandTarget*> chain;
    RoutingChain(chain);
    for (CommandTarget* t : chain)
        if (t && t->HasCommandHandler(id)) return t->DoCommand(id);
    return false;
}

bool CommandTarget::RouteUpdate(CmdUI& ui, bool disableIfNoHandler) {
    std::vector<CommandTarget*> chain;
    RoutingChain(chain);
    for (CommandTarget* t : chain) {
        if (!t || !t->HasUpdateHandler(ui.Id())) continue;
        // Cleared before each handler, so that a request to continue made by an earlier target
        // does not count for this one.
        ui.ClearContinueRouting();
        t->DoUpdate(ui);
        if (!ui.ContinueRoutingAsked()) return true;
    }
    // Reached when no handler was found or each one asked to continue. What they set in ui stays:
    // after a handler that only called SetCheck(1) and ContinueRouting(), the check remains and
    // the rule below decides the enabling.
    ui.ClearContinueRouting();
    // No handler settled it: an element whose state no handler set is available when some
    // target handles the command, and greyed otherwise (when the caller asks for it).
    if (disableIfNoHandler && !ui.EnableSet()) {
        bool handled = false;
        for (CommandTarget* t : chain)
            if (t && t->HasCommandHandler(ui.Id())) handled = true;
        ui.Enable(handled);
    }
    return false;
}

}  // namespace ui

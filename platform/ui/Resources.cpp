/*
 * Keeps four tables keyed by id, one for each kind of resource, in a single registry that the
 * register functions fill and the find functions read. Registering an id again replaces its entry.
 * Pointers from the find functions point into the maps, so they outlast the registration of other
 * ids but not ClearResources. Accelerator texts are built separately, without the registry.
 */
#include "platform/ui/Resources.h"

#include <map>

namespace ui {
namespace {
struct Registry {
    std::map<unsigned, MenuResource> menus;
    std::map<unsigned, AcceleratorResource> accels;
    std::map<unsigned, ToolBarResource> bars;
    std::map<unsigned, std::string> icons;
};
// Built on the first call, so a registration made during static initialisation finds it ready
// whatever the order of the source files.
Registry& Reg() {
    static Registry r;
    return r;
}
}  // namespace

// The id is read as the key before the assignment moves the menu's contents.
void RegisterMenu(MenuResource menu) { Reg().menus[menu.id] = std::move(menu); }
void RegisterAccelerators(AcceleratorResource t) { Reg().accels[t.id] = std::move(t); }
void RegisterToolBar(ToolBarResource bar) { Reg().bars[bar.id] = std::move(bar); }
void RegisterIcon(unsigned id, std::string drawing) { Reg().icons[id] = std::move(drawing); }

const MenuResource* FindMenu(unsigned id) {
    auto it = Reg().menus.find(id);
    return it == Reg().menus.end() ? nullptr : &it->second;
}
const AcceleratorResource* FindAccelerators(unsigned id) {
    auto it = Reg().accels.find(id);
    return it == Reg().accels.end() ? nullptr : &it->second;
}
const ToolBarResource* FindToolBar(unsigned id) {
    auto it = Reg().bars.find(id);
    return it == Reg().bars.end() ? nullptr : &it->second;
}
std::string FindIcon(unsigned id) {
    auto it = Reg().icons.find(id);
    return it == Reg().icons.end() ? std::string() : it->second;
}
void ClearResources() { Reg() = Registry{}; }

std::string AcceleratorText(const Accelerator& a) {
    std::string s;
    if (a.modifiers & FCONTROL) s += "Ctrl+";
    if (a.modifiers & FALT) s += "Alt+";
    if (a.modifiers & FSHIFT) s += "Maj+";
    unsigned k = a.key;
    // VK_F3 is 0x72, and 0x72 - 0x70 + 1 gives "F3".
    if (k >= VK_F1 && k <= VK_F12) return s + "F" + std::to_string(k - VK_F1 + 1);
    // Letters must come as capitals: a small 'p' is 0x70 and has already been taken above as F1.
    if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9')) return s + static_cast<char>(k);
    switch (k) {
    case VK_BACK: return s + "Retour arrière";
    case VK_TAB: return s + "Tab";
    case VK_RETURN: return s + "Entrée";
    case VK_ESCAPE: return s + "Échap";
    case VK_SPACE: return s + "Espace";
    case VK_PRIOR: return s + "Pg.Préc";
    case VK_NEXT: return s + "Pg.Suiv";
    case VK_END: return s + "Fin";
    case VK_HOME: return s + "Origine";
    case VK_LEFT: return s + "Gauche";
    case VK_UP: return s + "Haut";
    case VK_RIGHT: return s + "Droite";
    case VK_DOWN: return s + "Bas";
    case VK_INSERT: return s + "Inser";
    case VK_DELETE: return s + "Suppr";
    case VK_DECIMAL: return s + "Num .";
    case VK_OEM_PERIOD: return s + ".";
    default: return s + "?";
    }
}

}  // namespace ui

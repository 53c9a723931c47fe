/*
 * Holds the menu as a flat list in display order: the constructor fills in the standard commands,
 * and appended items follow Close.
 */
#include "framework/Menu.h"

#include "framework/Types.h"

namespace fw {

Menu::Menu()
    : m_items{{kScRestore, "&Restore"},
              {kScMinimize, "Mi&nimise"},
              {kScMaximize, "Ma&ximise"},
              {0, {}},
              {kScClose, "&Close\tAlt+F4"}} {}

void Menu::AppendSeparator() {
    m_items.push_back({0, {}});
}

void Menu::AppendItem(unsigned command, const std::string& text) {
    m_items.push_back({command, text});
}

}  // namespace fw

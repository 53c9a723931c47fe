// A dialog's own system menu: Restore, Minimise, Maximise, Close, then what the dialog appends.
#pragma once

#include <string>
#include <vector>

namespace fw {

class Menu {
public:
    struct Item {
        unsigned command;  // 0 for a separator
        std::string text;
    };

    Menu();
    void AppendSeparator();
    void AppendItem(unsigned command, const std::string& text);
    const std::vector<Item>& Items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

}  // namespace fw

// Static dispatch tables: (message, notification code, control id range) -> member function.
#pragma once

#include <span>
#include <variant>

#include "framework/Types.h"

namespace fw {

template <class D>
struct MessageMapEntry {
    using Plain = void (D::*)();
    using WithId = void (D::*)(int id);                        // command ranges: the control's id
    using Raw = LResult (D::*)(WParam wParam, LParam lParam);  // user messages
    using SysCommand = void (D::*)(unsigned id, LParam param);
    using Size = void (D::*)(unsigned type, int cx, int cy);

    Message message;
    unsigned code;  // notification code (commands, notifications); 0 otherwise
    int idFirst;    // control id range (commands, notifications); 0 otherwise
    int idLast;
    std::variant<Plain, WithId, Raw, SysCommand, Size> handler;
};

namespace detail {
struct Key {
    unsigned code;
    int id;
};
Key KeyOf(Message message, WParam wParam, LParam lParam);
}  // namespace detail

// Looks the message up in the table and calls the first matching handler. Returns false when no
// entry matches.
template <class D>
bool DispatchMessage(std::span<const MessageMapEntry<D>> map, D& self, Message message,
                     WParam wParam, LParam lParam, LResult& result) {
    const detail::Key key = detail::KeyOf(message, wParam, lParam);
    for (const MessageMapEntry<D>& e : map) {
        if (e.message != message || e.code != key.code || key.id < e.idFirst || key.id > e.idLast)
            continue;
        result = 0;
        std::visit(
            [&](auto fn) {
                using F = decltype(fn);
                if constexpr (std::is_same_v<F, typename MessageMapEntry<D>::Plain>)
                    (self.*fn)();
                else if constexpr (std::is_same_v<F, typename MessageMapEntry<D>::WithId>)
                    (self.*fn)(key.id);
                else if constexpr (std::is_same_v<F, typename MessageMapEntry<D>::Raw>)
                    result = (self.*fn)(wParam, lParam);
                else if constexpr (std::is_same_v<F, typename MessageMapEntry<D>::SysCommand>)
                    (self.*fn)(static_cast<unsigned>(wParam), lParam);
                else
                    (self.*fn)(static_cast<unsigned>(wParam), static_cast<int>(lParam & 0xFFFF),
                               static_cast<int>((lParam >> 16) & 0xFFFF));
            },
            e.handler);
        return true;
    }
    return false;
}

}  // namespace fw

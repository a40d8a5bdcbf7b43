#pragma once
// What the home shell's pages keep for the shell's life. The views, and the controllers QML makes
// in them, go with the scene when the window closes to the tray; the page state stays here and a
// rebuilt page finds its own again. One value of each type.
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace vv::ui {

class KeptStates {
public:
    template <typename T> T &get()
    {
        std::shared_ptr<void> &slot = states_[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T *>(slot.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

} // namespace vv::ui

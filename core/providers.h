#pragma once
// Named providers: one long-lived instance per service, created on first use inside a container.
// Start-up values that have no factory are supplied as overrides when the container is built.
#include <QString>

#include <any>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vv {

class ProviderContainer;

class ProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename T> struct Provider {
    QString name;
    // Empty: the value must be supplied as an override, else reading fails "<name> not initialized".
    std::function<std::shared_ptr<T>(ProviderContainer &)> create;
};

class ProviderContainer {
public:
    ProviderContainer() = default;
    ProviderContainer(const ProviderContainer &) = delete;
    ProviderContainer &operator=(const ProviderContainer &) = delete;
    // Later instances may use earlier ones: destroy in reverse order of creation.
    ~ProviderContainer()
    {
        while (!slots_.empty())
            slots_.pop_back();
    }

    template <typename T> void override(const Provider<T> &provider, std::shared_ptr<T> value)
    {
        Slot *slot = find(&provider);
        if (!slot) {
            slots_.push_back({&provider, {}});
            slot = &slots_.back();
        }
        slot->value = std::move(value);
    }

    template <typename T> T &read(const Provider<T> &provider)
    {
        if (Slot *slot = find(&provider))
            return *std::any_cast<std::shared_ptr<T> &>(slot->value);
        if (!provider.create)
            throw ProviderError((provider.name + QStringLiteral(" not initialized")).toStdString());
        auto value = provider.create(*this);
        slots_.push_back({&provider, std::any(value)});
        return *value;
    }

    template <typename T> bool has(const Provider<T> &provider) const
    {
        for (const auto &s : slots_)
            if (s.key == &provider)
                return true;
        return false;
    }

private:
    struct Slot {
        const void *key;
        std::any value;
    };
    Slot *find(const void *key)
    {
        for (auto &s : slots_)
            if (s.key == key)
                return &s;
        return nullptr;
    }
    std::vector<Slot> slots_;
};

} // namespace vv

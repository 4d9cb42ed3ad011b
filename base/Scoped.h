// The one owner of a kernel handle or a descriptor: it closes what it holds
// when it goes. Copying is deleted (a copy would close twice); moving hands
// the value over. Each system says what its values are in a traits class:
//   struct Traits { using Type = ...; static Type Invalid(); static void Close(Type); };
// (base/win32/Handle.h, base/posix/Descriptor.h).
#pragma once

#include <utility>

template <class Traits> class CScoped {
public:
    using Type = typename Traits::Type;

    CScoped() = default;
    explicit CScoped(Type value) : m_value(value) {}
    ~CScoped() { Reset(); }
    CScoped(const CScoped&) = delete;
    CScoped& operator=(const CScoped&) = delete;
    CScoped(CScoped&& other) noexcept : m_value(other.Release()) {}
    CScoped& operator=(CScoped&& other) noexcept {
        Reset(other.Release());
        return *this;
    }

    Type Get() const { return m_value; }
    bool IsValid() const { return m_value != Traits::Invalid(); }
    // Closes what it holds, and holds value from now on.
    void Reset(Type value = Traits::Invalid()) {
        const Type old = std::exchange(m_value, value);
        if (old != Traits::Invalid())
            Traits::Close(old);
    }
    // Gives the value up without closing it.
    Type Release() { return std::exchange(m_value, Traits::Invalid()); }

private:
    Type m_value = Traits::Invalid();
};
